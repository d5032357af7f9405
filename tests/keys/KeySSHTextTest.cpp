// One-line OpenSSH public keys and RFC 4716 public key blocks: files of
// ssh-keygen read, and files written here read by ssh-keygen.
#include <gtest/gtest.h>

#include "KeyTextTestUtil.h"
#include "base/QsBase64.h"
#include "keys/key/QsPEM.h"
#include "keys/asn1/QsReaderWriter.h"
#include "keys/key/QsVaultKey.h"

// This file's own names: test files compile several to one translation unit.
namespace key_ssh_text_test {

using namespace KeyTextTestUtil;

namespace {

// Public keys travel from text to blob to key and back again. The first two tests loop over the
// key options below and let ssh-keygen judge both directions, while the later ones use fixed
// lines, keys generated here and blobs built field by field. Each test makes its own keys and
// scratch files, so the tests can run in any order. The entries are pasted unquoted into a shell
// command, so each must stay a plain list of options.
const char* const KeyTypes[] = {"-t rsa -b 2048", "-t ecdsa -b 256", "-t ecdsa -b 384", "-t ed25519"};

TEST(KeySSHText, SshKeygenPublicLinesBothWays) {
  TScratch s;
  for (const char* type : KeyTypes) {
    SCOPED_TRACE(type);
    // The file name k is reused for every type, and ssh-keygen would ask before overwriting it,
    // hence the rm. The spaces in the comment check that it runs to the end of the line instead of
    // stopping at the next word.
    ASSERT_EQ(s.Run(std::string("rm -f k k.pub && ssh-keygen -q ") + type + " -N '' -C 'me@host two words' -f k"), 0);
    const std::string line = ReadText(s, "k.pub");
    std::string comment;
    // The last character is the newline, which belongs to the file and not to the comment; line
    // itself keeps it for the comparison with the written text.
    const TBytes blob = TQsKey::ParseOpenSSHPublicKeyLine(line.substr(0, line.size() - 1), comment);
    EXPECT_EQ(comment, "me@host two words");
    TQsKey key;
    key.ImportSSH2PublicKeyBlob(blob);
    ASSERT_TRUE(key.GetReady());
    EXPECT_EQ(key.EncodeSSH2PublicKeyBlob(), blob);
    TMemoryStream out;
    key.WriteOpenSSHPublicKey(out, key.EncodeSSH2PublicKeyBlob(), comment);
    EXPECT_EQ(StreamText(out), line);  // byte for byte what ssh-keygen wrote
    WriteText(s, "ours.pub", StreamText(out));
    // ssh-keygen reads ours: the same fingerprint as its own file.
    EXPECT_EQ(s.Capture("ssh-keygen -l -f ours.pub"), s.Capture("ssh-keygen -l -f k.pub"));
    // Two failed runs could both capture nothing and compare equal, so the fingerprint must also
    // be non-empty.
    EXPECT_NE(s.Capture("ssh-keygen -l -f ours.pub"), "");
  }
}

TEST(KeySSHText, RFC4716PublicKeyBlocksBothWays) {
  TScratch s;
  for (const char* type : KeyTypes) {
    SCOPED_TRACE(type);
    ASSERT_EQ(s.Run(std::string("rm -f k k.pub && ssh-keygen -q ") + type + " -N '' -C c -f k"), 0);
    ASSERT_EQ(s.Run("ssh-keygen -e -m RFC4716 -f k.pub > k.rfc"), 0);
    const TBytes blob = BlobOfLine(ReadText(s, "k.pub"));
    std::string comment;
    const TBytes body = TQsKey::ReadArmoredBlock(ReadLines(s, "k.rfc"),
                                                 QsPEM::EndLine(QsPEM::SSH2PublicKeyLabel, true), comment);
    EXPECT_EQ(body, blob);
    // ssh-keygen puts its own text in the Comment header, so the "c" given at generation is not
    // expected here.
    EXPECT_NE(comment.find("converted by"), std::string::npos) << comment;
    // Written here, with a comment long enough to be continued, and read by
    // ssh-keygen -i.
    TMemoryStream out;
    QsPEM::WriteBlock(out, QsPEM::SSH2PublicKeyLabel, true, blob, std::string(100, 'x') + " end",
                      QsPEM::IETFLineLength);
    WriteText(s, "ours.rfc", StreamText(out));
    EXPECT_EQ(BlobOfLine(s.Capture("ssh-keygen -i -m RFC4716 -f ours.rfc")), blob);
    EXPECT_EQ(TQsKey::ReadArmoredBlock(QsPEM::SplitLines(StreamText(out)),
                                       QsPEM::EndLine(QsPEM::SSH2PublicKeyLabel, true), comment),
              blob);
    // The space before "end" must survive the folding and joining of the 104 characters.
    EXPECT_EQ(comment, std::string(100, 'x') + " end");
  }
}

TEST(KeySSHText, ParseLineFields) {
  // These 16 characters decode to 11 octets, a 4-octet length and the 7-letter name, with no key
  // numbers: splitting a line does not check what the blob holds.
  const std::string b64 = "AAAAB3NzaC1yc2E=";  // "\0\0\0\7ssh-rsa"
  const TBytes blob = TBase64::Decode(Bytes(b64));
  struct {
    std::string Line;
    TBytes Blob;
    std::string Comment;
  } const cases[] = {
      {"ssh-rsa " + b64 + " one  two three", blob, "one  two three"},
      {"ssh-rsa " + b64, blob, ""},
      {"ssh-rsa " + b64 + " ", blob, ""},
      {"ssh-rsa", TBytes(), ""},
      {"", TBytes(), ""},
  };
  for (const auto& c : cases) {
    // A preset value shows that the parser clears the comment even when the line has no blob.
    std::string comment = "stale";
    EXPECT_EQ(TQsKey::ParseOpenSSHPublicKeyLine(c.Line, comment), c.Blob) << c.Line;
    EXPECT_EQ(comment, c.Comment) << c.Line;
  }
}

TEST(KeySSHText, WriteLineWithEmptyCommentAndKeyNames) {
  TQsKey rsa;
  rsa.Generate(aaRSA, 1024);
  TMemoryStream out;
  const TBytes blob = rsa.EncodeSSH2PublicKeyBlob();
  rsa.WriteOpenSSHPublicKey(out, blob, "");
  // The space after the Base64 stays even with no comment; ParseLineFields covers reading such a
  // line.
  EXPECT_EQ(StreamText(out), "ssh-rsa " + KeyTestUtil::Base64(blob) + " \n");
  EXPECT_EQ(CodeOf([&] { rsa.WriteOpenSSHPublicKey(out, TBytes(), "c"); }), seInvalidInputArgs);
  // An X25519 key is written under the Ed25519 name.
  TQsKey x;
  x.GenerateEC(x25519);
  TMemoryStream xs;
  x.WriteOpenSSHPublicKey(xs, x.EncodeIETFPublicKey(), "x");
  // Searching backwards from position 0 can match only at the start, so 0 means the line begins
  // with this name.
  EXPECT_EQ(StreamText(xs).rfind("ssh-ed25519 ", 0), 0u);
  std::string comment;
  TQsKey back;
  back.SetSSH2PublicKeyBlob(BlobOfLine(StreamText(xs)));
  EXPECT_EQ(back.GetCurveName(), x25519);
}

TEST(KeySSHText, BlobNamesAndRefusals) {
  TQsKey rsa, p384, ed;
  rsa.Generate(aaRSA, 1024);
  p384.GenerateEC(secp384r1);
  ed.GenerateEC(x25519);
  const TQsRSANumbers& n = rsa.GetRSANumbers();
  const TBytes blob384 = p384.EncodeSSH2PublicKeyBlob();
  // The blob holds key name, curve name and point in that order, so two strings are read past to
  // reach the point.
  TSSH2DataReader r(blob384);
  r.ReadString();
  r.ReadString();
  const TBytes point384 = r.ReadString();
  auto blob = [](std::initializer_list<TBytes> fields) {
    TSSH2DataStream out;
    for (const TBytes& f : fields) out.WriteString(f);
    return out.ToBytes();
  };
  // Gives the mpint's octets without their length, since blob adds one to each field: 65537 is
  // written as 00 00 00 03 01 00 01 and comes back as 01 00 01.
  auto mp = [](const TBigInteger& v) {
    TSSH2DataStream out;
    out.WriteMPInt(v);
    const TBytes bytes = out.ToBytes();
    TSSH2DataReader back(bytes);
    return back.ReadString();
  };
  // A signature algorithm name in place of ssh-rsa must still import as an RSA key, with E before
  // N.
  const TBytes rsaSha256 = blob({Bytes("rsa-sha2-256"), mp(*n.E), mp(*n.N)});
  TQsKey key;
  key.ImportSSH2PublicKeyBlob(rsaSha256);
  EXPECT_EQ(key.GetAlgorithm(), aaRSA);
  EXPECT_TRUE(key.IsEqual(&rsa));
  // The curve string decides, not the curve inside the key name.
  key.ImportSSH2PublicKeyBlob(blob({Bytes("ecdsa-sha2-nistp256"), Bytes("nistp384"), point384}));
  EXPECT_EQ(key.GetCurveName(), secp384r1);
  // Each row breaks one thing and expects its own code; cutting the last octet, for instance,
  // leaves N shorter than its length field says.
  struct {
    TBytes Blob;
    TQsErrorCode Code;
    const char* What;
  } const cases[] = {
      {blob({Bytes("ssh-ed25519"), TBytes(31, 9)}), seWrongECPointFormat, "31-octet Ed25519 point"},
      {blob({Bytes("ssh-foo"), mp(*n.E)}), seInvalidPublicKeyAlgorithm, "unknown name"},
      {blob({Bytes("ecdsa-sha2-nistp256"), Bytes("nistp999"), point384}), seUnknownEllipticCurveId, "unknown curve"},
      {KeyTestUtil::Cat(rsaSha256, TBytes{0}), seBrokenKey, "octet left over"},
      {TBytes(rsaSha256.begin(), rsaSha256.end() - 1), seUnexpectedEOP, "short blob"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf([&] { key.ImportSSH2PublicKeyBlob(c.Blob); }), c.Code) << c.What;
    // The first row starts with the P-384 key loaded above, so this shows that a refused import
    // does not leave the earlier key usable.
    EXPECT_FALSE(key.GetReady()) << c.What;
  }
}

}  // namespace

}  // namespace key_ssh_text_test
