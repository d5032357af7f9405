// Time-zone conversions through the client's IUtil or locally.
#include "firebird/ZQNTimeZone.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/QsDates.h"
#include "firebird/ZQNError.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

namespace {

// Converts date-time values and text to and from the client's time-zone records, which hold UTC
// plus a zone ID and an offset. With UseOOApi set, the client's IUtil resolves zones; otherwise
// offsets are parsed here, names are looked up in the zone list, and the offset of a named zone is
// asked of the connection. Reading locally applies the record's own ext_offset and asks no server.
// Writing a named zone locally needs SetZoneList and SetConnection first. StateLock guards the
// connection, the zone list and the questions in progress, and is not held while the server
// answers.
constexpr double kUnitsPerDay = 864000000.0;
constexpr std::int64_t kUnitsPerDayInt = 864000000;
const char* const kBadZoneID = "Invalid Time Zone ID: (%d)";
const char* const kBadZoneName = "Invalid Time Zone Name: %s";
const char* const kBadOffset =
    "Invalid Time Zone offset: %s%.2d:%.2d: - must use format +/-hours:minutes and be between -14:00 and +14:00";
const char* const kBadTime = "%d:%d:%d.%d is not a valid time specification";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Strips spaces only, not the tabs and line ends IsBlank also accepts, so an offset with a tab
// before it is refused by IsOffsetText.
std::string Trimmed(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  return text.substr(b, e - b);
}

// A date-time on one linear scale (days since 1899-12-30 with the time
// added), undoing the epoch rule of negative values.
double Linear(TDateTime value) {
  if (value >= 0) return value;
  // In -1.25 the day is -1 and the quarter counts forward from it, so the linear value is 2 * -1 +
  // 1.25 = -0.75. Without this, differences across day 0 come out wrong.
  double day = std::trunc(value);
  return 2 * day - value;
}

}  // namespace

// Tries the client once by naming zone 65534. The answer "GMT*", or an exception, selects local
// arithmetic for the life of the object, so a client that cannot name zones does not make
// construction fail.
TTimeZoneUtils::TTimeZoneUtils(TOOApi* ooApi) : OOApi(ooApi) {
  try {
    UseOOApi = OOApi != nullptr && ZoneName(65534) != "GMT*";
  } catch (const std::exception&) {
    UseOOApi = false;
  }
}

// ---- Connection and zone list ----

void TTimeZoneUtils::SetConnection(IZQNTimeZoneServer* connection) {
  std::lock_guard<std::mutex> lock(StateLock);
  Connection = connection;
}

// Clears the connection before waiting, so no new question can start on it. On return no other
// thread is inside a call to it made through AskOffset, and the caller may take it down.
void TTimeZoneUtils::ReleaseConnection(IZQNTimeZoneServer* connection) {
  std::unique_lock<std::mutex> lock(StateLock);
  // A connection that has already been replaced must not clear its successor.
  if (Connection == connection) Connection = nullptr;
  // A question in progress still uses the connection: it ends with the
  // connection's own answer (or its link's end).
  const std::thread::id self = std::this_thread::get_id();
  // Questions of the calling thread are left out: a release made from within the connection's own
  // answer would otherwise wait for itself.
  QuestionEnded.wait(lock, [&] { return !AskedElsewhere(connection, self); });
}

// The caller holds StateLock, since Questions changes under it.
bool TTimeZoneUtils::AskedElsewhere(IZQNTimeZoneServer* server, std::thread::id self) const {
  for (const TQuestion& question : Questions)
    if (question.Server == server && question.Thread != self) return true;
  return false;
}

// Registers the question under StateLock, calls the server without the lock, and removes the entry
// when done. The entry is what ReleaseConnection waits on, so the connection stays usable for the
// whole call.
int TTimeZoneUtils::AskOffset(const std::string& zoneName, TDateTime at) {
  const std::thread::id self = std::this_thread::get_id();
  IZQNTimeZoneServer* server;
  {
    std::unique_lock<std::mutex> lock(StateLock);
    // One question at a time to a connection; the wait is for that
    // connection's own answer.
    QuestionEnded.wait(lock, [&] { return Connection == nullptr || !AskedElsewhere(Connection, self); });
    // Tested after the wait, because the connection may have been released during it.
    if (!Connection)
      ZQNError::RaiseError(FormatStr("The offset of time zone \"%s\" cannot be found without a connection",
                                     zoneName.c_str()));
    server = Connection;
    // The same thread may ask again while its first question is being answered. It then deepens
    // its own entry instead of waiting on itself.
    auto mine = std::find_if(Questions.begin(), Questions.end(),
                             [&](const TQuestion& q) { return q.Server == server && q.Thread == self; });
    if (mine != Questions.end())
      ++mine->Depth;
    else
      Questions.push_back({server, self, 1});
  }
  // Ends the question, also when the connection raises.
  struct TQuestionEnd {
    TTimeZoneUtils& Utils;
    IZQNTimeZoneServer* Server;
    std::thread::id Thread;
    ~TQuestionEnd() {
      {
        std::lock_guard<std::mutex> lock(Utils.StateLock);
        auto& questions = Utils.Questions;
        for (auto q = questions.begin(); q != questions.end(); ++q)
          if (q->Server == Server && q->Thread == Thread) {
            // A nested question takes Depth from 1 to 2 and back, and only the outermost one
            // removes the entry. Erasing earlier would let ReleaseConnection return while the
            // outer call still runs.
            if (--q->Depth == 0) questions.erase(q);
            // The iterator is invalid after the erase, so the loop must not go on.
            break;
          }
      }
      // Wakes all waiters, as they wait for different conditions: some for a turn to ask, others
      // to finish a release.
      Utils.QuestionEnded.notify_all();
    }
  } end{*this, server, self};
  // StateLock is free here, so other threads can use the zone list meanwhile and the answer may
  // itself call back into this object.
  return server->GetTimeZoneOffset(zoneName, at);
}

// Returns a snapshot. Nothing is entered in Questions, so ReleaseConnection does not wait for a
// caller that uses this pointer.
IZQNTimeZoneServer* TTimeZoneUtils::GetConnection() {
  std::lock_guard<std::mutex> lock(StateLock);
  return Connection;
}

// Each line has the form ID=name. An empty list also counts as loaded, after which ZoneName no
// longer turns to the client in local mode.
void TTimeZoneUtils::SetZoneList(const std::vector<std::string>& lines) {
  std::lock_guard<std::mutex> lock(StateLock);
  ZoneList = lines;
  ZoneListLoaded = true;
}

bool TTimeZoneUtils::GetZoneListLoaded() {
  std::lock_guard<std::mutex> lock(StateLock);
  return ZoneListLoaded;
}

// ---- Client calls or local arithmetic ----

IUtil* TTimeZoneUtils::Util() { return OOApi ? OOApi->GetUtil() : nullptr; }

void TTimeZoneUtils::DecodeDateTo(ISC_DATE date, unsigned& y, unsigned& mo, unsigned& d) {
  // Plain dates need no zone data, so the client's call is used whenever there is an interface,
  // even with UseOOApi false. The same holds for the three methods that follow.
  if (IUtil* util = Util()) {
    util->decodeDate(date, &y, &mo, &d);
    return;
  }
  int yy, mm, dd;
  // Client day 15018 is 1899-12-30, day 0 of a date-time value, so subtracting 15018 before adding
  // DateDelta gives the day number.
  if (!DayNumberToDate(static_cast<std::int32_t>(static_cast<std::int64_t>(date) + DateDelta - 15018), yy, mm, dd))
    ZQNError::RaiseError("Invalid data conversion");
  y = static_cast<unsigned>(yy);
  mo = static_cast<unsigned>(mm);
  d = static_cast<unsigned>(dd);
}

void TTimeZoneUtils::DecodeTimeTo(ISC_TIME time, unsigned& h, unsigned& m, unsigned& s, unsigned& f) {
  if (IUtil* util = Util()) {
    util->decodeTime(time, &h, &m, &s, &f);
    return;
  }
  // For example 450001234 gives 12 hours, 750 % 60 = 30 minutes, 45000 % 60 = 0 seconds and 1234
  // units: 12:30:00.1234.
  h = time / 36000000u;
  m = (time / 600000u) % 60u;
  s = (time / 10000u) % 60u;
  f = time % 10000u;
}

ISC_DATE TTimeZoneUtils::EncodeDateFrom(unsigned y, unsigned mo, unsigned d) {
  if (IUtil* util = Util()) return util->encodeDate(y, mo, d);
  TDateTime value;
  if (!TryEncodeDate(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d), value))
    ZQNError::RaiseError("Invalid data conversion");
  return static_cast<ISC_DATE>(value) + 15018;
}

ISC_TIME TTimeZoneUtils::EncodeTimeFrom(unsigned h, unsigned m, unsigned s, unsigned f) {
  if (IUtil* util = Util()) return util->encodeTime(h, m, s, f);
  // The parts are not checked here; callers pass the output of DecodeTimeFraction or LocalParts,
  // which is in range. The highest result is 863999999.
  return ((h * 60u + m) * 60u + s) * 10000u + f;
}

TDateTime TTimeZoneUtils::DateFromParts(unsigned y, unsigned mo, unsigned d) {
  TDateTime value;
  if (!TryEncodeDate(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d), value))
    ZQNError::RaiseError("Invalid data conversion");
  return value;
}

// ---- Zones and offsets ----

std::string TTimeZoneUtils::ZoneName(int zoneID) {
  try {
    // Local mode tries the cheapest source first: arithmetic for offset zones, then the zone list.
    // Only while no list is loaded does it fall through to the client's decoding.
    if (!UseOOApi) {
      // Fixed offsets need no zone database.
      if (zoneID >= 0 && zoneID < OffsetZoneLimit) return FormatOffset(zoneID - OffsetZoneBase);
      std::lock_guard<std::mutex> lock(StateLock);
      if (ZoneListLoaded) {
        // The equals sign belongs to the key, so that ID 12 does not match a line starting with
        // 123.
        std::string key = std::to_string(zoneID) + "=";
        for (const std::string& line : ZoneList)
          if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
        // An ID missing from a loaded list gives an empty name rather than an error.
        return std::string();
      }
    }
    if (!OOApi) ZQNError::RaiseError("no object interface");
    // Only the zone ID matters in this record; the decoded time is thrown away.
    ISC_TIME_TZ_EX record{0, static_cast<ISC_USHORT>(zoneID), 0};
    unsigned h = 0, m = 0, s = 0, f = 0;
    return UtilDecodeTimeTz(record, h, m, s, f);
  } catch (const std::exception&) {
    ZQNError::RaiseError(FormatStr(kBadZoneID, zoneID));
  }
}

// Through the client, offsetMinutes is left untouched. Locally it is the parsed offset, or
// UnknownOffset for a name found in the list, which tells LocalModeToUTC to ask the server.
int TTimeZoneUtils::ZoneID(const std::string& zoneName, int& offsetMinutes) {
  if (UseOOApi) {
    ISC_TIME_TZ_EX record{0, 0, 0};
    TOOStatus status = OOApi->GetStatus();
    // Encodes midnight merely to have the client resolve the name to an ID.
    Util()->encodeTimeTz(status.Get(), &record, 0, 0, 0, 0, zoneName.c_str());
    OOApi->CheckStatus(status);
    return record.time_zone;
  }
  // The inverse of the offset branch in ZoneName: "+02:00" gives 120 + OffsetZoneBase.
  if (TryParseOffset(zoneName, offsetMinutes)) return offsetMinutes + OffsetZoneBase;
  offsetMinutes = UnknownOffset;
  std::lock_guard<std::mutex> lock(StateLock);
  for (const std::string& line : ZoneList) {
    std::size_t eq = line.find('=');
    // The whole name must match, case included. A line whose ID is not a number is passed over and
    // the search goes on.
    if (eq != std::string::npos && line.compare(eq + 1, std::string::npos, zoneName) == 0) {
      int id;
      if (TryStrToInt(line.substr(0, eq), id)) return id;
    }
  }
  ZQNError::RaiseError(FormatStr(kBadZoneName, zoneName.c_str()));
}

// Empty text passes this test; ParseOffset is what turns it down.
bool TTimeZoneUtils::IsOffsetText(const std::string& text) {
  for (char c : Trimmed(text))
    if (!IsDigit(c) && c != '+' && c != '-' && c != ':') return false;
  return true;
}

// Returns false for text that is no offset, so that the caller can try it as a zone name. An
// offset out of range raises from ParseOffset instead.
bool TTimeZoneUtils::TryParseOffset(const std::string& text, int& minutes) {
  if (!IsOffsetText(text)) return false;
  int h, m;
  if (!ParseOffset(text, h, m)) return false;
  std::string t = Trimmed(text);
  // The sign is read from the text because the hours can lose it: "-00:30" parses to hours 0 and
  // minutes 30, and must give -30.
  bool negative = !t.empty() && t[0] == '-';
  minutes = 60 * std::abs(h) + m;
  if (negative) minutes = -minutes;
  return true;
}

bool TTimeZoneUtils::ParseOffset(const std::string& text, int& hours, int& minutes) {
  std::string t = Trimmed(text);
  std::size_t colon = t.find(':');
  std::string hp = colon == std::string::npos ? t : t.substr(0, colon);
  // Without a colon the text is whole hours, so "5" means 5:00.
  std::string mp = colon == std::string::npos ? "0" : t.substr(colon + 1);
  if (hp.empty() || mp.empty() || !TryStrToInt(hp, hours) || !TryStrToInt(mp, minutes)) return false;
  bool negative = !hp.empty() && hp[0] == '-';
  // The limit is exactly 14 hours either way: 14:00 passes, 14:01 raises. A sign on the minutes,
  // as in 5:-30, raises too.
  if (hours > 14 || hours < -14 || minutes > 59 || minutes < 0 || ((hours == 14 || hours == -14) && minutes != 0))
    ZQNError::RaiseError(FormatStr(kBadOffset, negative ? "-" : "+", std::abs(hours), minutes));
  return true;
}

std::string TTimeZoneUtils::FormatOffset(int minutes) {
  // Works on the magnitude so that neither part carries a sign: -90 gives "-01:30". Zero has no
  // sign at all.
  int a = std::abs(minutes);
  std::string text = FormatStr("%.2d:%.2d", a / 60, a % 60);
  if (minutes > 0) return "+" + text;
  if (minutes < 0) return "-" + text;
  return text;
}

std::string TTimeZoneUtils::LocalOffsetText() { return FormatOffset(QsFunctions::GetLocalUtcOffset() / 60); }

// ---- Time parts ----

TDateTime TTimeZoneUtils::EncodeTimeFraction(unsigned h, unsigned m, unsigned s, unsigned f) {
  if (h >= 24 || m >= 60 || s >= 60 || f >= 10000)
    ZQNError::RaiseError(FormatStr(kBadTime, static_cast<int>(h), static_cast<int>(m), static_cast<int>(s),
                                   static_cast<int>(f)));
  // The result is a fraction of a day from 0 up to but not including 1; 12:00 is 432000000 /
  // 864000000 = 0.5.
  return (h * 36000000.0 + m * 600000.0 + s * 10000.0 + f) / kUnitsPerDay;
}

void TTimeZoneUtils::DecodeTimeFraction(TDateTime value, unsigned& h, unsigned& m, unsigned& s, unsigned& f) {
  std::int64_t t = std::llround(value * kUnitsPerDay);
  // The time of a negative value counts away from zero, so the sign is dropped: -1.25 is
  // 1080000000 units, which leaves 216000000, or 06:00.
  if (t < 0) t = -t;
  // Also turns a time rounded up to a full day into 00:00. The day is not moved here; LocalParts
  // does that for callers that need the date.
  t %= kUnitsPerDayInt;
  h = static_cast<unsigned>(t / 36000000);
  m = static_cast<unsigned>((t % 36000000) / 600000);
  s = static_cast<unsigned>((t % 600000) / 10000);
  f = static_cast<unsigned>(t % 10000);
}

void TTimeZoneUtils::DecodeDateParts(TDateTime value, unsigned& y, unsigned& mo, unsigned& d) {
  int yy, mm, dd;
  double day = std::trunc(value);
  // The range is tested before the cast, since converting a non-finite or too large double to an
  // integer is undefined.
  if (!std::isfinite(day) || day < -DateDelta || day > 2958465 ||
      !DayNumberToDate(static_cast<std::int32_t>(day) + DateDelta, yy, mm, dd))
    ZQNError::RaiseError("Invalid data conversion");
  y = static_cast<unsigned>(yy);
  mo = static_cast<unsigned>(mm);
  d = static_cast<unsigned>(dd);
}

void TTimeZoneUtils::LocalParts(TDateTime local, unsigned& y, unsigned& mo, unsigned& d, unsigned& h, unsigned& m,
                                unsigned& s, unsigned& f) {
  // A time that rounds up to midnight moves to the next day.
  std::int64_t t = std::llround(std::fabs(local - std::trunc(local)) * kUnitsPerDay);
  // Half a unit is enough to cross midnight and too little to show in the time. For 1.9999999999
  // the fraction is 863999999.91 units; adding 0.5 gives day 2 and 0.41 units, which round to
  // 00:00.
  if (t >= kUnitsPerDayInt) local = QsFunctions::AddDateTimeClamped(local, 0.5 / kUnitsPerDay);
  DecodeDateParts(local, y, mo, d);
  DecodeTimeFraction(local, h, m, s, f);
}

// ---- Reading client records ----

std::string TTimeZoneUtils::UtilDecodeTimeTz(const ISC_TIME_TZ_EX& record, unsigned& h, unsigned& m, unsigned& s,
                                             unsigned& f) {
  // One byte longer than the length passed to the client and zeroed, so the name is terminated
  // even when it fills all 128 bytes.
  char buffer[129] = {};
  TOOStatus status = OOApi->GetStatus();
  Util()->decodeTimeTz(status.Get(), &record, &h, &m, &s, &f, 128, buffer);
  // The status must be checked before the buffer and the parts are used.
  OOApi->CheckStatus(status);
  return std::string(buffer, strnlen(buffer, 128));
}

std::string TTimeZoneUtils::UtilDecodeTimeStampTz(const ISC_TIMESTAMP_TZ_EX& record, unsigned& y, unsigned& mo,
                                                  unsigned& d, unsigned& h, unsigned& m, unsigned& s,
                                                  unsigned& f) {
  char buffer[129] = {};
  TOOStatus status = OOApi->GetStatus();
  Util()->decodeTimeStampTz(status.Get(), &record, &y, &mo, &d, &h, &m, &s, &f, 128, buffer);
  OOApi->CheckStatus(status);
  return std::string(buffer, strnlen(buffer, 128));
}

void TTimeZoneUtils::TimeTzZoneName(std::string& name, const ISC_TIME_TZ_EX& record) {
  if (!UseOOApi) {
    name = ZoneName(record.time_zone);
    return;
  }
  unsigned h, m, s, f;
  name = UtilDecodeTimeTz(record, h, m, s, f);
}

void TTimeZoneUtils::TimeStampTzZoneName(std::string& name, const ISC_TIMESTAMP_TZ_EX& record) {
  if (!UseOOApi) {
    name = ZoneName(record.time_zone);
    return;
  }
  unsigned y, mo, d, h, m, s, f;
  name = UtilDecodeTimeStampTz(record, y, mo, d, h, m, s, f);
}

// The stored time is already UTC, so neither the zone nor ext_offset plays a part.
TDateTime TTimeZoneUtils::TimeTzToUTC(const ISC_TIME_TZ_EX& record) {
  unsigned h, m, s, f;
  DecodeTimeTo(record.utc_time, h, m, s, f);
  return EncodeTimeFraction(h, m, s, f);
}

TDateTime TTimeZoneUtils::TimeStampTzToUTC(const ISC_TIMESTAMP_TZ_EX& record) {
  unsigned y, mo, d, h, m, s, f;
  DecodeDateTo(record.utc_timestamp.timestamp_date, y, mo, d);
  DecodeTimeTo(record.utc_timestamp.timestamp_time, h, m, s, f);
  // The last instant of 9999-12-31 keeps its millisecond: a later rounding
  // to milliseconds must not carry it into a year 10000.
  if (y == 9999 && mo == 12 && d == 31 && h == 23 && m == 59 && s == 59 && f == 9999) f = 9990;
  return CombineDateTime(DateFromParts(y, mo, d), EncodeTimeFraction(h, m, s, f));
}

// The value has no date, so the conversion to local time sees it on day 0 of date-time values.
TDateTime TTimeZoneUtils::TimeTzToProcessTime(const ISC_TIME_TZ_EX& record) {
  return QsFunctions::UniversalToLocalTime(TimeTzToUTC(record));
}

TDateTime TTimeZoneUtils::TimeStampTzToProcessTime(const ISC_TIMESTAMP_TZ_EX& record) {
  return QsFunctions::UniversalToLocalTime(TimeStampTzToUTC(record));
}

TDateTime TTimeZoneUtils::DecodeTimeTz(const ISC_TIME_TZ_EX& record, std::string& zoneName) {
  zoneName.clear();
  unsigned h, m, s, f;
  if (UseOOApi) {
    zoneName = UtilDecodeTimeTz(record, h, m, s, f);
  } else {
    zoneName = ZoneName(record.time_zone);
    // The offset is in minutes. 23:00 UTC with +120 becomes 1.0417, of which only the time, 01:00,
    // is kept.
    TDateTime local = QsFunctions::AddDateTimeClamped(TimeTzToUTC(record), record.ext_offset * 60 / 86400.0);
    DecodeTimeFraction(local, h, m, s, f);
  }
  return EncodeTimeFraction(h, m, s, f);
}

// Fills the local date and time parts and returns the zone name. DecodeTimeStampTz and
// TimeStampTzToText both build on it, so value and text agree.
std::string TTimeZoneUtils::TimeStampTzLocalParts(const ISC_TIMESTAMP_TZ_EX& record, unsigned& y, unsigned& mo,
                                                  unsigned& d, unsigned& h, unsigned& m, unsigned& s,
                                                  unsigned& f) {
  if (UseOOApi) return UtilDecodeTimeStampTz(record, y, mo, d, h, m, s, f);
  TDateTime local = QsFunctions::AddDateTimeClamped(TimeStampTzToUTC(record), record.ext_offset * 60 / 86400.0);
  LocalParts(local, y, mo, d, h, m, s, f);
  return ZoneName(record.time_zone);
}

TDateTime TTimeZoneUtils::DecodeTimeStampTz(const ISC_TIMESTAMP_TZ_EX& record, std::string& zoneName) {
  unsigned y, mo, d, h, m, s, f;
  zoneName = TimeStampTzLocalParts(record, y, mo, d, h, m, s, f);
  return CombineDateTime(DateFromParts(y, mo, d), EncodeTimeFraction(h, m, s, f));
}

std::string TTimeZoneUtils::BuildText(TDateTime local, unsigned fraction, const std::string& zoneName,
                                      bool withDate) {
  TFormatSettings settings = DefaultFormatSettings();
  std::string format = withDate ? settings.ShortDateFormat + " " : std::string();
  // The fraction goes into the format as quoted literal text, padded to four digits: 50 units
  // appear as .0050. Callers pass a time with its fraction set to zero, so the formatter has
  // nothing to round.
  format += "hh:nn:ss.\"" + FormatStr("%.4d", static_cast<int>(fraction)) + "\"";
  return FormatDateTime(format, local, settings) + " " + zoneName;
}

void TTimeZoneUtils::TimeTzToText(std::string& text, const ISC_TIME_TZ_EX& record, std::string& zoneName) {
  zoneName.clear();
  unsigned h, m, s, f;
  if (UseOOApi) {
    zoneName = UtilDecodeTimeTz(record, h, m, s, f);
  } else {
    zoneName = ZoneName(record.time_zone);
    // A full date gives a negative offset room: 01:00 UTC with -120 falls on the day before at
    // 23:00. The date parts are then ignored.
    TDateTime utc = CombineDateTime(EncodeDate(2020, 1, 1), TimeTzToUTC(record));
    TDateTime local = QsFunctions::AddDateTimeClamped(utc, record.ext_offset * 60 / 86400.0);
    unsigned y, mo, d;
    LocalParts(local, y, mo, d, h, m, s, f);
  }
  text = BuildText(EncodeTimeFraction(h, m, s, 0), f, zoneName, false);
}

void TTimeZoneUtils::TimeStampTzToText(std::string& text, const ISC_TIMESTAMP_TZ_EX& record,
                                       std::string& zoneName) {
  unsigned y, mo, d, h, m, s, f;
  zoneName = TimeStampTzLocalParts(record, y, mo, d, h, m, s, f);
  text = BuildText(CombineDateTime(DateFromParts(y, mo, d), EncodeTimeFraction(h, m, s, 0)), f, zoneName, true);
}

// ---- Writing client records ----

TDateTime TTimeZoneUtils::LocalModeToUTC(const std::string& zoneName, TDateTime value, bool isTime, int& zoneID,
                                         int& offsetMinutes) {
  offsetMinutes = UnknownOffset;
  zoneID = ZoneID(zoneName, offsetMinutes);
  if (offsetMinutes == UnknownOffset) {
    // A named zone: its offset at this moment comes from the server.
    TDateTime at = isTime ? CombineDateTime(EncodeDate(2020, 1, 1), std::fabs(value - std::trunc(value))) : value;
    // Raises when no connection is set and may wait for another thread's question. A time without
    // a date is asked for as on 2020-01-01, so its offset does not vary with the day of the call.
    offsetMinutes = AskOffset(zoneName, at);
  }
  // Minutes to days with the sign turned: 14:00 at +02:00 moves by -120 / 1440 and gives 12:00
  // UTC.
  return QsFunctions::AddDateTimeClamped(value, -offsetMinutes / 1440.0);
}

void TTimeZoneUtils::EncodeTimeTz(ISC_TIME_TZ_EX& record, const std::string& zoneName, TDateTime value) {
  std::string zone = zoneName.empty() ? LocalOffsetText() : zoneName;
  unsigned h, m, s, f;
  if (UseOOApi) {
    DecodeTimeFraction(value, h, m, s, f);
    TOOStatus status = OOApi->GetStatus();
    Util()->encodeTimeTz(status.Get(), &record, h, m, s, f, zone.c_str());
    OOApi->CheckStatus(status);
    return;
  }
  int zoneID, offset;
  TDateTime utc = LocalModeToUTC(zone, value, true, zoneID, offset);
  // Only the time of day is stored: 23:00 at -02:00 becomes 01:00 UTC and the day it moved into is
  // dropped.
  DecodeTimeFraction(utc, h, m, s, f);
  record.utc_time = EncodeTimeFrom(h, m, s, f);
  record.time_zone = static_cast<ISC_USHORT>(zoneID);
  // Kept in the record so that local decoding can restore the zone's time without asking the
  // server again.
  record.ext_offset = static_cast<ISC_SHORT>(offset);
}

void TTimeZoneUtils::EncodeTimeStampTz(ISC_TIMESTAMP_TZ_EX& record, const std::string& zoneName, TDateTime value) {
  // Without a zone the value is local time with the offset in force at it.
  std::string zone =
      zoneName.empty() ? FormatOffset(QsFunctions::GetUtcOffsetAtLocal(value) / 60) : zoneName;
  unsigned y, mo, d, h, m, s, f;
  if (UseOOApi) {
    LocalParts(value, y, mo, d, h, m, s, f);
    TOOStatus status = OOApi->GetStatus();
    Util()->encodeTimeStampTz(status.Get(), &record, y, mo, d, h, m, s, f, zone.c_str());
    OOApi->CheckStatus(status);
    return;
  }
  int zoneID, offset;
  TDateTime utc = LocalModeToUTC(zone, value, false, zoneID, offset);
  // The date is taken together with the time, so a UTC time that rounds up to midnight is stored
  // on the following day.
  LocalParts(utc, y, mo, d, h, m, s, f);
  record.utc_timestamp.timestamp_date = EncodeDateFrom(y, mo, d);
  record.utc_timestamp.timestamp_time = EncodeTimeFrom(h, m, s, f);
  record.time_zone = static_cast<ISC_USHORT>(zoneID);
  record.ext_offset = static_cast<ISC_SHORT>(offset);
}

void TTimeZoneUtils::TextToTimeTz(ISC_TIME_TZ_EX& record, const std::string& text) {
  TDateTime value;
  std::string zone;
  if (!ParseDateTimeZone(text, value, zone, false))
    throw EConvertError(FormatStr("'%s' is not a valid time with time zone", text.c_str()));
  EncodeTimeTz(record, zone.empty() ? LocalOffsetText() : zone, value);
}

void TTimeZoneUtils::TextToTimeStampTz(ISC_TIMESTAMP_TZ_EX& record, const std::string& text) {
  TDateTime value;
  std::string zone;
  if (!ParseDateTimeZone(text, value, zone, false))
    throw EConvertError(FormatStr("'%s' is not a valid timestamp with time zone", text.c_str()));
  // An empty zone is passed on as it is: EncodeTimeStampTz then picks the offset in force at the
  // value itself, not the one LocalOffsetText gives.
  EncodeTimeStampTz(record, zone, value);
}

// Reads an optional date, a required time, an optional fraction and an optional zone, in that
// order. The position p moves past a part only once it is accepted, while q marks the end of the
// candidate. On false, value may already have been changed.
bool TTimeZoneUtils::ParseDateTimeZone(const std::string& text, TDateTime& value, std::string& zoneName,
                                       bool timeOnly) {
  zoneName.clear();
  if (text.empty()) return false;
  value = 0;
  TFormatSettings settings = DefaultFormatSettings();
  std::size_t n = text.size(), p = 0;
  auto skipBlanks = [&] {
    while (p < n && IsBlank(text[p])) ++p;
  };
  skipBlanks();
  if (!timeOnly) {
    std::size_t q = p;
    while (q < n && (IsDigit(text[q]) || text[q] == settings.DateSeparator)) ++q;
    TDateTime date;
    // A run that is no date leaves p where it was, so the 12 of "12:30" is read again as part of
    // the time.
    if (q > p && TryStrToDate(text.substr(p, q - p), date, settings)) {
      value = date;
      p = q;
    }
  }
  skipBlanks();
  std::size_t q = p;
  while (q < n && (IsDigit(text[q]) || text[q] == settings.TimeSeparator)) ++q;
  TDateTime time;
  if (q == p || !TryStrToTime(text.substr(p, q - p), time, settings)) return false;
  value = CombineDateTime(value, time);
  p = q;
  if (p < n && text[p] == '.') {
    ++p;
    q = p;
    while (q < n && IsDigit(text[q])) ++q;
    if (q > p) {
      static const int kScale[5] = {0, 1000, 100, 10, 1};
      std::size_t count = std::min<std::size_t>(4, q - p);
      // Scales up to four digits to units: "5" gives 5 * 1000 = 5000, and "12345" is cut to 1234.
      // The count is at least 1 here, so the zero entry is not used.
      int fraction = std::atoi(text.substr(p, count).c_str()) * kScale[count];
      // Before day 0 the time counts away from zero, so the fraction has to be subtracted there.
      value = value >= 0 ? value + fraction / kUnitsPerDay : value - fraction / kUnitsPerDay;
    }
    // Skips the digits beyond the fourth as well, which would otherwise be taken for the zone.
    p = q;
  }
  skipBlanks();
  if (p < n) {
    q = p;
    while (q < n && !IsBlank(text[q])) ++q;
    zoneName = text.substr(p, q - p);
  }
  return true;
}

// ---- Further conversions ----

void TTimeZoneUtils::EncodeISCDate(ISC_DATE& date, TDateTime value) {
  unsigned y, mo, d;
  DecodeDateParts(value, y, mo, d);
  date = EncodeDateFrom(y, mo, d);
}

void TTimeZoneUtils::EncodeISCTime(ISC_TIME& time, TDateTime value) {
  unsigned h, m, s, f;
  // A time that rounds up to midnight becomes 0, as there is no date to carry into.
  DecodeTimeFraction(value, h, m, s, f);
  time = EncodeTimeFrom(h, m, s, f);
}

void TTimeZoneUtils::EncodeISCTimeStamp(ISC_TIMESTAMP& timeStamp, TDateTime value) {
  unsigned y, mo, d, h, m, s, f;
  // Unlike separate calls of EncodeISCDate and EncodeISCTime, this carries a time rounded up to
  // midnight into the date.
  LocalParts(value, y, mo, d, h, m, s, f);
  timeStamp.timestamp_date = EncodeDateFrom(y, mo, d);
  timeStamp.timestamp_time = EncodeTimeFrom(h, m, s, f);
}

TDateTime TTimeZoneUtils::DecodeISCDate(ISC_DATE date) {
  unsigned y, mo, d;
  DecodeDateTo(date, y, mo, d);
  return DateFromParts(y, mo, d);
}

TDateTime TTimeZoneUtils::DecodeISCTime(ISC_TIME time) {
  unsigned h, m, s, f;
  DecodeTimeTo(time, h, m, s, f);
  return EncodeTimeFraction(h, m, s, f);
}

TDateTime TTimeZoneUtils::DecodeISCTimeStamp(const ISC_TIMESTAMP& timeStamp) {
  return CombineDateTime(DecodeISCDate(timeStamp.timestamp_date), DecodeISCTime(timeStamp.timestamp_time));
}

TDateTime TTimeZoneUtils::LocalToUTCTime(const std::string& zoneName, TDateTime value) {
  ISC_TIME_TZ_EX record{0, 0, 0};
  // Goes through a record, so the zone rules and the rounding to 1/10000 second are those of a
  // stored value.
  EncodeTimeTz(record, zoneName, value);
  return TimeTzToUTC(record);
}

TDateTime TTimeZoneUtils::LocalToUTCTimeStamp(const std::string& zoneName, TDateTime value) {
  ISC_TIMESTAMP_TZ_EX record{{0, 0}, 0, 0};
  EncodeTimeStampTz(record, zoneName, value);
  return TimeStampTzToUTC(record);
}

TDateTime TTimeZoneUtils::LocalToProcessTime(const std::string& zoneName, TDateTime value) {
  return QsFunctions::UniversalToLocalTime(LocalToUTCTime(zoneName, value));
}

TDateTime TTimeZoneUtils::LocalToProcessTimeStamp(const std::string& zoneName, TDateTime value) {
  return QsFunctions::UniversalToLocalTime(LocalToUTCTimeStamp(zoneName, value));
}

int TTimeZoneUtils::ZoneOffsetMinutes(const std::string& zoneName, TDateTime value) {
  // Local minus UTC, so zones ahead of UTC are positive: 14:00 against 12:00 gives 120.
  return SignedMinutesBetween(value, LocalToUTCTimeStamp(zoneName, value));
}

int TTimeZoneUtils::ValueOffsetMinutes(const ISC_TIME_TZ_EX& record, std::string& zoneName) {
  // Compared on a day of its own, so that a time that crosses midnight in
  // its zone keeps the sign of its offset.
  ISC_TIMESTAMP_TZ_EX stamp{{EncodeDateFrom(2020, 1, 1), record.utc_time}, record.time_zone, record.ext_offset};
  return ValueOffsetMinutes(stamp, zoneName);
}

int TTimeZoneUtils::ValueOffsetMinutes(const ISC_TIMESTAMP_TZ_EX& record, std::string& zoneName) {
  // Compares the decoded local time with UTC instead of reading ext_offset, so through the client
  // the result follows the client's own decoding.
  return SignedMinutesBetween(DecodeTimeStampTz(record, zoneName), TimeStampTzToUTC(record));
}

int TTimeZoneUtils::SignedMinutesBetween(TDateTime a, TDateTime b) {
  // Both values must be linear first. 01:00 on day 0 is 0.0417 and 23:00 the day before is
  // -1.9583; as linear values they differ by 120 minutes, while plain subtraction would give 2880.
  return static_cast<int>(std::llround((Linear(a) - Linear(b)) * 1440.0));
}

std::string TTimeZoneUtils::FormatOffsetHM(int h, int m) {
  // A negative hour brings its own sign, and nothing is padded: 5 and 0 give "+5:0", where
  // FormatOffset would write "+05:00".
  return (h >= 0 ? "+" : "") + std::to_string(h) + ":" + std::to_string(m);
}
