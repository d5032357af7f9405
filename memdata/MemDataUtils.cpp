// Helpers of the record store (see MemDataUtils.h).
#include "memdata/MemDataUtils.h"

#include "base/QsCLRClasses.h"
#include "memdata/Blob.h"
#include "memdata/MemData.h"

namespace MemDataUtils {

TOwnedBuffer::~TOwnedBuffer() { Marshal::FreeHGlobal(Buf); }

TRecBuf::TRecBuf(const TData& data) : Buf(data.AllocRecBuf()) {}

TRecBuf::~TRecBuf() { TData::FreeRecBuf(Buf); }

TRollbackReads::TRollbackReads(TBlob* blob, bool useRollback) {
  // A blob that already reads its rollback store is left alone and Switched stays null, so an
  // inner guard does not end the switch of an outer one when its scope closes.
  if (useRollback && blob && !blob->GetUseRollback() && blob->HasRollback()) {
    blob->SetUseRollback(true);
    Switched = blob;
  }
}

TRollbackReads::~TRollbackReads() {
  if (Switched) Switched->SetUseRollback(false);
}

}  // namespace MemDataUtils
