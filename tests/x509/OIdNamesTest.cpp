// The OID name table, its lookups and TQsOId.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "../keys/ASN1TestUtil.h"
#include "TestSupport.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "x509/QsOIdNames.h"
#include "x509/QsOIdNamesTable.h"

using ASN1TestUtil::CodeOf;

namespace {

// Checks the table that maps OIDs to names, the lookups in both directions and the TQsOId object
// that uses them. Chosen rows are looked up first, then the whole compiled table is compared with
// its committed text list and tested for order, character set and shared names. The two directions
// are not inverses: an OID leads to one name, while a name can stand under several OIDs and leads
// to the first row. Several totals are fixed numbers, so adding or removing a row means updating
// the list and those counts together.
TEST(OIdNames, TellingRows) {
  const std::pair<const char*, const char*> rows[] = {
      {"2.5.4.3", "CN"}, {"2.5.4.4", "SN"}, {"2.5.4.5", "SERIALNUMBER"}, {"2.5.4.6", "C"}, {"2.5.4.7", "L"},
      {"2.5.4.8", "S"}, {"2.5.4.9", "STREET"}, {"2.5.4.10", "O"}, {"2.5.4.11", "OU"}, {"2.5.4.12", "T"},
      {"2.5.4.17", "PostalCode"}, {"2.5.4.18", "POBox"}, {"2.5.4.20", "Phone"}, {"2.5.4.42", "G"}, {"2.5.4.43", "I"},
      {"1.2.840.113549.1.9.1", "E"}, {"0.9.2342.19200300.100.1.25", "DC"}, {"0.9.2342.19200300.100.1.1", "userID"},
      {"1.2.840.113549.1.1.1", "RSA"}, {"1.2.840.113549.1.1.5", "sha1RSA"}, {"1.2.840.113549.1.1.8", "mgf1"},
      {"1.2.840.113549.1.1.10", "RSASSA-PSS"}, {"1.2.840.113549.1.1.11", "sha256RSA"}, {"1.2.840.10045.2.1", "ECC"},
      {"1.2.840.10045.4.3.2", "sha256ECDSA"}, {"2.16.840.1.101.3.4.2.1", "sha256"},
      {"1.2.840.113549.1.7.1", "PKCS 7 Data"}, {"1.2.840.113549.1.7.2", "PKCS 7 Signed"},
      {"1.2.840.113549.1.7.3", "PKCS 7 Enveloped"}, {"1.2.840.113549.1.9.3", "Content Type"},
      {"1.2.840.113549.1.9.4", "Message Digest"}, {"1.2.840.113549.1.9.5", "Signing Time"},
      {"1.2.840.113549.1.9.15", "SMIME Capabilities"}, {"2.5.29.14", "Subject Key Identifier"},
      {"2.5.29.15", "Key Usage"}, {"2.5.29.17", "Subject Alternative Name"}, {"2.5.29.19", "Basic Constraints"},
      {"2.5.29.32.0", "All issuance policies"}, {"2.5.29.37", "Enhanced Key Usage"},
      {"1.3.6.1.5.5.7.3.1", "Server Authentication"}, {"1.2.156.11235.1.1.2.1", "ec192wapi"},
      {"1.2.840.10045.3.1.4", "x962P239v1"}, {"2.23.43.1.4.9", "wtls9"}};
  for (const auto& r : rows) EXPECT_EQ(QsOIdNames::OIdToName(r.first), r.second) << r.first;
  for (const char* none : {"1.3.101.112", "1.3.101.110", "", "2.5.4.97", "2.5.4.3.1"})
    EXPECT_EQ(QsOIdNames::OIdToName(none), "") << none;
}

TEST(OIdNames, NameToOIdTakesTheFirstRow) {
  const std::pair<const char*, const char*> rows[] = {
      {"cn", "2.5.4.3"},
      {"md5", "0.2.262.1.10.1.3.2"},
      {"RSA", "1.2.840.113549.1.1.1"},
      {"DSA", "1.2.840.10040.4.1"},
      {"sha1RSA", "1.2.840.113549.1.1.5"},
      {"des", "0.2.262.1.10.1.2.2"},
      {"Basic Constraints", "2.5.29.10"},
      {"Authority Key Identifier", "2.5.29.1"},
      {"Certificate Policies", "2.5.29.3"},
      {"CRL Distribution Points", "2.5.29.25"},
      {"no such name", ""}};
  for (const auto& r : rows) EXPECT_EQ(QsOIdNames::NameToOId(r.first), r.second) << r.first;
}

TEST(OIdNames, TableIsOrderedAndMatchesItsList) {
  // The committed list and the compiled table hold the same rows.
  std::ifstream in(TestSupport::SourceDir() + "/tests/data/x509/oid-names.txt");
  std::string line;
  int row = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The first bar separates the OID from the name, so a later bar would belong to the name.
    const std::size_t bar = line.find('|');
    // Stops the test before a list longer than the table would index past its end.
    ASSERT_LT(row, QsOIdNames::OIdNameTableCount);
    EXPECT_EQ(line.substr(0, bar), QsOIdNames::OIdNameTable[row].OId);
    EXPECT_EQ(line.substr(bar + 1), QsOIdNames::OIdNameTable[row].Name);
    ++row;
  }
  // Catches a list that is too short, and also one that could not be opened, which leaves row at
  // 0.
  EXPECT_EQ(row, QsOIdNames::OIdNameTableCount);
  int duplicates = 0;
  for (int i = 1; i < QsOIdNames::OIdNameTableCount; ++i) {
    const std::string a = QsOIdNames::OIdNameTable[i - 1].OId, b = QsOIdNames::OIdNameTable[i].OId;
    EXPECT_LE(a, b) << i;
    if (a == b) {
      ++duplicates;
      // Rows that repeat an OID must agree on the name, so a lookup gives the same answer
      // whichever of them it hits.
      EXPECT_STREQ(QsOIdNames::OIdNameTable[i - 1].Name, QsOIdNames::OIdNameTable[i].Name);
    }
  }
  EXPECT_EQ(duplicates, 7);
  EXPECT_EQ(QsOIdNames::OIdNameTableCount, 2060);
  // Every row is found by its OID.
  for (int i = 0; i < QsOIdNames::OIdNameTableCount; ++i)
    EXPECT_EQ(QsOIdNames::OIdToName(QsOIdNames::OIdNameTable[i].OId), QsOIdNames::OIdNameTable[i].Name);
}

TEST(OIdNames, TableRules) {
  // Lengths and characters of every row.
  for (int i = 0; i < QsOIdNames::OIdNameTableCount; ++i) {
    const std::string oid = QsOIdNames::OIdNameTable[i].OId, name = QsOIdNames::OIdNameTable[i].Name;
    EXPECT_LE(oid.size(), 31u) << oid;
    EXPECT_EQ(oid.find_first_not_of("0123456789."), std::string::npos) << oid;
    EXPECT_FALSE(name.empty()) << oid;
    EXPECT_LE(name.size(), 54u) << oid;
    // Names stay within printable ASCII, 20 to 7E in hex.
    for (char c : name) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << oid;
  }
  // Names under more than one OID (ASCII case folded): 72 names, 160 rows.
  std::map<std::string, std::set<std::string>> oidsOf;
  // Rows are counted separately because the set of OIDs drops repeated rows: an OID listed twice
  // adds one to the set and two to this count.
  std::map<std::string, int> rowsOf;
  for (int i = 0; i < QsOIdNames::OIdNameTableCount; ++i) {
    std::string key = QsOIdNames::OIdNameTable[i].Name;
    // Only a to z are shifted, by 32, so that a (97) becomes A (65) whatever the locale.
    for (char& c : key) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    oidsOf[key].insert(QsOIdNames::OIdNameTable[i].OId);
    ++rowsOf[key];
  }
  int sharedNames = 0, sharedRows = 0;
  for (const auto& entry : oidsOf)
    if (entry.second.size() > 1) {
      ++sharedNames;
      // Adds every row of the name, repeated ones included, once the name is known to have at
      // least two different OIDs.
      sharedRows += rowsOf[entry.first];
    }
  EXPECT_EQ(sharedNames, 72);
  EXPECT_EQ(sharedRows, 160);
  EXPECT_EQ(oidsOf["MD5"].size(), 3u);
  // The registries' arcs are all present.
  for (const char* arc : {"2.5.4.", "2.5.6.", "2.5.29.", "1.2.840.113549.", "1.2.840.10040.", "1.2.840.10045.",
                          "1.3.6.1.5.5.7.", "2.16.840.1.101.", "1.3.132.", "1.3.36.", "0.4.0.", "0.2.262.1.10.",
                          "2.23.42.", "2.54.1775.", "0.9.2342.", "1.3.14.", "1.3.6.1.4.1.", "2.16.840.1."}) {
    int n = 0;
    for (int i = 0; i < QsOIdNames::OIdNameTableCount; ++i)
      if (std::string(QsOIdNames::OIdNameTable[i].OId).rfind(arc, 0) == 0) ++n;
    // A row counts only if the arc stands at its very start. The final dot of each arc keeps
    // 2.5.4. from also matching something like 2.5.40.
    EXPECT_GE(n, 3) << arc;
  }
}

// Tallies the two notifications of a TQsOId. The callbacks capture nothing and reach it through
// the context pointer.
struct TCounter {
  int Changing = 0;
  int Changed = 0;
};

TEST(OIdNames, OIdObject) {
  TQsOId oid;
  TCounter n;
  oid.OnChanging = [](void* c, TQsOId*) { ++static_cast<TCounter*>(c)->Changing; };
  oid.OnChangingContext = &n;
  oid.OnChange = [](void* c, TQsOId*) { ++static_cast<TCounter*>(c)->Changed; };
  oid.OnChangeContext = &n;
  oid.SetValue("2.5.4.3");
  EXPECT_EQ(oid.GetFriendlyName(), "CN");
  EXPECT_EQ(oid.GetName(), "CN");
  // Setting the value it already has is no change: both counters stay at 1 from the first call.
  oid.SetValue("2.5.4.3");
  EXPECT_EQ(n.Changing, 1);
  EXPECT_EQ(n.Changed, 1);
  // An unknown name is ignored without an error and the old OID stays.
  oid.SetFriendlyName("No Such Row");
  EXPECT_EQ(oid.GetValue(), "2.5.4.3");
  oid.SetFriendlyName("o");
  EXPECT_EQ(oid.GetValue(), "2.5.4.10");
  oid.SetValue("");
  EXPECT_EQ(oid.GetValue(), "");
  EXPECT_EQ(oid.GetFriendlyName(), "");
  TQsOId unknown("1.2.3.4.5.6.7");
  // Without a row in the table, GetName falls back to the OID itself.
  EXPECT_EQ(unknown.GetName(), "1.2.3.4.5.6.7");
  unknown.SetReadOnly(true);
  // Read-only blocks each of the three ways to write used here, and the value checked after them
  // is still the old one.
  EXPECT_EQ(CodeOf([&] { unknown.SetValue("2.5.4.3"); }), seChangingReadOnlyObject);
  EXPECT_EQ(CodeOf([&] { unknown.SetFriendlyName("CN"); }), seChangingReadOnlyObject);
  EXPECT_EQ(CodeOf([&] { unknown.Assign(&oid); }), seChangingReadOnlyObject);
  EXPECT_EQ(unknown.GetValue(), "1.2.3.4.5.6.7");
  auto clone = unknown.Clone();
  // The read-only mark is not carried over to a clone, so a copy of a locked OID can be edited.
  EXPECT_FALSE(static_cast<TQsOId*>(clone.get())->GetReadOnly());
  EXPECT_EQ(static_cast<TQsOId*>(clone.get())->GetValue(), "1.2.3.4.5.6.7");
  TQsOIds list;
  list.Add(std::make_unique<TQsOId>("2.5.4.6"));
  EXPECT_EQ(list.GetOId(0)->GetName(), "C");
}

}  // namespace
