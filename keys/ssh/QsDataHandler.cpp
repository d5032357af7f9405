// The receive buffer (see QsDataHandler.h).
#include "keys/ssh/QsDataHandler.h"

#include <cstring>

#include "base/QsConsts.h"
#include "base/QsUtils.h"

// Keeps received octets between ReadPosition and WritePosition, reusing consumed room before
// growing. EnsureSpace makes room for a write and Compact tidies up after reads; both move the
// unread octets through MoveToFront, so indexes into Data held across them go stale.
TDataPacket::TDataPacket() : Data(static_cast<std::size_t>(InitialSize), 0) {}

void TDataPacket::MoveToFront() {
  const int unread = Unread();
  if (ReadPosition != Spare && unread > 0)
    std::memmove(Data.data() + Spare, Data.data() + ReadPosition, static_cast<std::size_t>(unread));
  ReadPosition = Spare;
  WritePosition = Spare + unread;
}

void TDataPacket::EnsureSpace(int count) {
  if (count < 0) QsUtils::RaiseErrorFmt(seInvalidPacketSize, QsConsts::ErrorMessage(seInvalidPacketSize), count);
  if (Free() >= count) return;
  // Counts the room as if the unread part already began at Spare.
  if (static_cast<std::int64_t>(Data.size()) - Spare - Unread() >= count) {
    MoveToFront();
    return;
  }
  const std::int64_t wanted = static_cast<std::int64_t>(WritePosition) + count;
  if (wanted > MaxSize)
    QsUtils::RaiseErrorFmt(seInvalidPacketSize, QsConsts::ErrorMessage(seInvalidPacketSize), count);
  Data.resize(static_cast<std::size_t>(wanted), 0);
}

void TDataPacket::Compact() {
  if (!HasData()) {
    ReadPosition = WritePosition = Spare;
    return;
  }
  if (Unread() > 1024 || ReadPosition > 1024) MoveToFront();
}
