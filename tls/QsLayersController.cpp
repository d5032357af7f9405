// TSecureController: handshake driving, pull and reader-thread receive,
// flushing and the closing rules.
#include "tls/QsLayersController.h"

TSecureController::TSecureController(TQsSecurityOptions& options, THandshakeLayerClass handshakeLayerClass)
    : Options(options),
      Records(std::make_unique<TRecordMessage>()),
      RecordLayer(std::make_unique<TRecordLayer>(options, std::move(handshakeLayerClass))),
      ReceiveBuffer(std::make_unique<TReceiveBuffer>(ReceiveBlockSize)) {}

TSecureController::~TSecureController() = default;
