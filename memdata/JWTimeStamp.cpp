// SQL time stamps (see JWTimeStamp.h).
#include "memdata/JWTimeStamp.h"

void JWTimeStamp::Initialize() {}
void JWTimeStamp::Finalize() {}
