// The HTTP client's vocabulary: method names, the status table,
// HttpException, the cache policy and the header collections (protected
// names, line-break refusal, text forms).
#include <gtest/gtest.h>

#include "net/QsHttp.h"

namespace {

// The Body column is false for GET, HEAD and CONNECT alone. OPTIONS, DELETE and TRACE count as
// methods that may carry content, so a change to IsContentBodyMethod that treats them like GET
// fails here.
TEST(HttpTypes, MethodNamesAndBodies) {
  const struct {
    TQsRequestMethod Method;
    const char* Name;
    bool Body;
  } cases[] = {{rmGET, "GET", false},        {rmHEAD, "HEAD", false},  {rmOPTIONS, "OPTIONS", true},
               {rmPOST, "POST", true},       {rmPUT, "PUT", true},     {rmDELETE, "DELETE", true},
               {rmTRACE, "TRACE", true},     {rmCONNECT, "CONNECT", false}, {rmPATCH, "PATCH", true}};
  for (const auto& c : cases) {
    EXPECT_STREQ(QsHttp::RequestMethodName(c.Method), c.Name);
    EXPECT_EQ(QsHttp::IsContentBodyMethod(c.Method), c.Body) << c.Name;
  }
}

TEST(HttpTypes, StatusLookup) {
  // Where two enum names carry one number, the lookup has to settle on one of them: 302 gives
  // scFound and 303 gives scRedirectMethod, although scRedirect and scSeeOther have these numbers
  // too. A code without an entry, such as 418, 0 or -1, gives scUnknown instead of an error.
  const struct {
    int Code;
    TQsHttpStatusCode Status;
  } cases[] = {{302, scFound},          {303, scRedirectMethod}, {307, scRedirectKeepVerb}, {200, scOK},
               {404, scNotFound},       {100, scContinue},       {511, scNetworkAuthenticationRequired},
               {506, scVariantAlsoNegotiates}, {418, scUnknown}, {0, scUnknown}, {-1, scUnknown}};
  for (const auto& c : cases) EXPECT_EQ(TQsHttpStatusCodeOf(c.Code), c.Status) << c.Code;

  EXPECT_EQ(TQsHttpStatusCodeValue(scAccepted), 202);
  EXPECT_EQ(TQsHttpStatusCodeValue(scRedirect), 302);
  EXPECT_EQ(TQsHttpStatusCodeValue(scSeeOther), 303);
  EXPECT_EQ(TQsHttpStatusCodeValue(scTemporaryRedirect), 307);
  EXPECT_EQ(TQsHttpStatusCodeValue(scUnused), 306);
  EXPECT_EQ(TQsHttpStatusCodeValue(scUnknown), 0);
  // Every value's code leads back to a value with that code.
  for (int s = scAccepted; s < scUnknown; ++s) {
    int code = TQsHttpStatusCodeValue(static_cast<TQsHttpStatusCode>(s));
    EXPECT_GE(code, 100);
    EXPECT_EQ(TQsHttpStatusCodeValue(TQsHttpStatusCodeOf(code)), code);
  }
}

TEST(HttpTypes, HttpExceptionCarriesStatusAndBody) {
  // An exception built from a message alone has status 0, which the lookup turns into scUnknown.
  HttpException plain("m");
  EXPECT_EQ(plain.StatusCode, 0);
  EXPECT_EQ(plain.GetStatus(), scUnknown);
  HttpException byEnum(scNotFound, "gone");
  EXPECT_EQ(byEnum.StatusCode, 404);
  HttpException withBody(503, "busy", "try later");
  EXPECT_EQ(withBody.GetStatus(), scServiceUnavailable);
  EXPECT_EQ(withBody.ResponseBody, "try later");
  // The copy is held through the base class, so Raise must throw the object's real type. If it
  // threw a plain Exception, the handler below would not match and the status and body would be
  // lost.
  std::unique_ptr<Exception> copy = withBody.Clone();
  try {
    copy->Raise();
    FAIL();
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode, 503);
    EXPECT_EQ(e.ResponseBody, "try later");
    EXPECT_EQ(e.Message, "busy");
  }
}

TEST(HttpTypes, CachePolicyAssign) {
  TQsRequestCachePolicy policy, reload(clReload);
  policy.Assign(&reload);
  EXPECT_EQ(policy.Level, clReload);
  auto clone = reload.Clone();
  EXPECT_EQ(dynamic_cast<TQsRequestCachePolicy&>(*clone).Level, clReload);
  TQsNetworkCredential other;
  // Assigning from an unrelated class must throw before anything is changed, so Level still has
  // the value of the earlier Assign.
  EXPECT_ANY_THROW(policy.Assign(&other));
  EXPECT_EQ(policy.Level, clReload);
}

const char* const Protected[] = {"Accept", "Cache-Control", "Connection", "Content-Length", "Content-Type",
                                 "Cookie", "Date", "Expect", "From", "Host", "If-Modified-Since", "Port",
                                 "Pragma", "Proxy-Connection", "Range", "Referer", "Transfer-Encoding",
                                 "Upgrade", "User-Agent"};

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold. Upper does the same for toupper.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(HttpTypes, ProtectedHeadersInAnyCase) {
  TQsWebRequestHeaderCollection headers;
  for (const char* name : Protected) {
    // Each name is tried as written, in lower case and in upper case, so a comparison that
    // respects case would let two of the three spellings through.
    for (const std::string& n : {std::string(name), Lower(name), Upper(name)}) {
      try {
        headers.Add(n, "v");
        ADD_FAILURE() << n << " accepted";
      } catch (const ArgumentException&) {
        ADD_FAILURE() << n << " refused for the wrong reason";
      } catch (const Exception& e) {
        // The message repeats the name as the caller spelled it, not as the protected list has it.
        EXPECT_EQ(e.Message, "The '" + n + "' header must be modified using the appropriate property or method");
      }
    }
  }
  EXPECT_EQ(headers.GetCount(), 0);
  headers.Add("Authorization", "Digest x");
  headers.SetValue("X-Custom", "1");
  // Only whole names are protected: "Hosts" starts with "Host" and is still accepted.
  headers.Add("Hosts", "not protected");
  EXPECT_EQ(headers.GetCount(), 3);
  EXPECT_THROW(headers.SetValue("host", "h"), Exception);
}

TEST(HttpTypes, OnCheckNewValueDecidesAlone) {
  TQsWebRequestHeaderCollection headers;
  std::vector<std::string> seen;
  // Once a handler is set, it replaces the protected-name check, so "Host" and "content-type" go
  // in. An exception from it keeps the pair out: three calls are seen, but two pairs are stored.
  headers.OnCheckNewValue = [&](const std::string& key, const std::string& value) {
    seen.push_back(key + "=" + value);
    if (key == "X-Refused") throw Exception("refused by the handler");
  };
  headers.Add("Host", "example.org");
  headers.Add("content-type", "text/plain");
  EXPECT_THROW(headers.Add("X-Refused", "1"), Exception);
  EXPECT_EQ(headers.GetCount(), 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"Host=example.org", "content-type=text/plain", "X-Refused=1"}));
}

TEST(HttpTypes, LineBreaksAreAlwaysRefused) {
  bool handlerAccepts = false;
  for (bool withHandler : {false, true}) {
    TQsWebRequestHeaderCollection headers;
    // The handler accepts everything it is given. The flag must still stay false, which shows that
    // line breaks are refused before the handler is asked.
    if (withHandler) headers.OnCheckNewValue = [&](const std::string&, const std::string&) { handlerAccepts = true; };
    // A lone CR, a lone LF and the pair are each tried, in the name as well as in the value.
    const std::pair<const char*, const char*> bad[] = {{"X-A", "a\r\nHost: evil"}, {"X-A", "a\nb"},   {"X-A", "a\rb"},
                                                       {"X-A\r\nHost", "v"},       {"X\nA", "v"},      {"\r", ""}};
    for (const auto& p : bad) {
      EXPECT_THROW(headers.Add(p.first, p.second), ArgumentException) << p.first;
      EXPECT_THROW(headers.SetValue(p.first, p.second), ArgumentException) << p.first;
    }
    EXPECT_EQ(headers.GetCount(), 0);
    EXPECT_FALSE(handlerAccepts);
  }
}

TEST(HttpTypes, TextFormsRoundTrip) {
  TQsWebRequestHeaderCollection headers;
  headers.Add("Authorization", "Digest username=\"u\", realm=\"r\"");
  headers.Add("X-Empty", "");
  headers.Add("X-Eq", "a=b");
  headers.Add("X-Utf8", "J\xC3\xA4s\xC3\xB8n");
  EXPECT_EQ(headers.GetText(),
            "Authorization: Digest username=\"u\", realm=\"r\"\r\nX-Empty: \r\nX-Eq: a=b\r\nX-Utf8: J\xC3\xA4s\xC3\xB8n\r\n");
  // The "=" form is the one that SetText reads back. "X-Eq=a=b" must be split at its first "=",
  // giving the key "X-Eq" and the value "a=b".
  std::string text = headers.GetTextWith("=");
  EXPECT_EQ(text, "Authorization=Digest username=\"u\", realm=\"r\"\r\nX-Empty=\r\nX-Eq=a=b\r\nX-Utf8=J\xC3\xA4s\xC3\xB8n\r\n");

  TQsWebHeaderCollection copy;
  // This pair must be gone after SetText, which replaces the contents and does not add to them.
  copy.Add("Old", "gone");
  copy.SetText(text);
  ASSERT_EQ(copy.GetCount(), headers.GetCount());
  for (int i = 0; i < headers.GetCount(); ++i) {
    EXPECT_EQ(copy.GetKey(i), headers.GetKey(i));
    EXPECT_EQ(copy.GetValueAt(i), headers.GetValueAt(i));
  }

  // A bare LF ends a line as well as CRLF does, the blank line is skipped, and the last line needs
  // no ending. A line without "=" becomes a name with an empty value, which leaves three pairs.
  copy.SetText("NoEquals\nA=1\r\n\r\nB=2");
  ASSERT_EQ(copy.GetCount(), 3);
  EXPECT_EQ(copy.GetKey(0), "NoEquals");
  EXPECT_EQ(copy.GetValueAt(0), "");
  EXPECT_EQ(copy.GetValue("b"), "2");
  copy.SetText("");
  EXPECT_EQ(copy.GetCount(), 0);
}

TEST(HttpTypes, SetTextRefusalKeepsThePairs) {
  TQsWebRequestHeaderCollection headers;
  headers.Add("X-Keep", "1");
  // The first line is acceptable by itself and the second is protected. Neither may be stored and
  // the old pair must survive, so the new text has to be accepted as a whole before it replaces
  // anything.
  EXPECT_THROW(headers.SetText("X-New=2\r\nhost=evil\r\n"), Exception);
  ASSERT_EQ(headers.GetCount(), 1);
  EXPECT_EQ(headers.GetValue("X-Keep"), "1");
}

TEST(HttpTypes, RequestCollectionTextIsTheHeaderBlock) {
  TQsWebRequestHeaderCollection plain;
  plain.Add("X-A", "1");
  EXPECT_EQ(plain.GetText(), "X-A: 1\r\n");
  // A collection built with a function returns that function's text from GetText, whatever pairs
  // it holds. GetTextWith ignores the function and lists the stored pairs.
  TQsWebRequestHeaderCollection block([] { return std::string("Host: h\r\nConnection: keep-alive\r\n"); });
  block.Add("X-A", "1");
  EXPECT_EQ(block.GetText(), "Host: h\r\nConnection: keep-alive\r\n");
  EXPECT_EQ(block.GetTextWith(": "), "X-A: 1\r\n");
}

// Replacing the value of a name already in the list does not pass through
// the collection's check, so a line break can still reach a header value.
TEST(HttpTypes, KnownFault_ReplacedValueSkipsTheLineBreakCheck) {
  TQsWebRequestHeaderCollection headers;
  headers.Add("X-A", "1");
  EXPECT_THROW(headers.SetValue("X-A", "1\r\nHost: evil"), ArgumentException);
  EXPECT_THROW(headers.SetValueAt(0, "1\r\nHost: evil"), ArgumentException);
}

}  // namespace
