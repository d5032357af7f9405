// Shared routines of the data-access core: the answers to unknown property
// codes and to operations a class leaves to providers, and the class object
// of the base mapping-rule collection.
#include "access/JWAccess.h"

#include <string>

#include "access/RNConsts.h"
#include "rtl/Exceptions.h"
#include "typemap/MapRules.h"

std::unique_ptr<TJWMapRules> TJWMapRulesClass::Create() const { return std::make_unique<TJWMapRules>(); }

const TJWMapRulesClass& TJWMapRulesClass::Base() {
  static const TJWMapRulesClass instance;
  return instance;
}

namespace JWAccess {

void UnknownProp(int prop) { AssertionFailed(std::to_string(prop)); }

void MustBeOverrided() { AssertionFailed("Must be overrided"); }

void OperationNotSupported() { throw Exception(RNConsts::soperationnotsupported); }

}  // namespace JWAccess
