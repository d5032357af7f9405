// Time-zone conversions of TIME / TIMESTAMP WITH TIME ZONE values.
//
// TTimeZoneUtils converts the client's extended time-zone records (UTC time
// and date, zone ID, offset in minutes) to and from this system's date-time
// values, zone names and text. It works through the client's IUtil when the
// client has a usable time-zone database, otherwise by itself: fixed
// offsets (zone IDs below 2879, ID = minutes + 1439) are computed locally,
// named zones are looked up in the zone list a connection loads, and the
// offset of a named zone at a moment is asked from that connection.
//
// Guarantees: the zone list and the connection reference are guarded by a
// lock held for work in memory only. An offset is asked from the
// connection outside that lock, so a connection whose link stopped
// answering holds up only the conversions that ask it, never another
// connection's calls. Questions to one connection run one at a time (a
// connection is not used by two threads at once). A connection that goes
// away withdraws itself (ReleaseConnection), which waits for a question to
// it in progress, so no reference dangles. Encoding a named zone without a
// connection raises instead of leaving the record unchanged. Client errors of IUtil calls are raised.
// Date-time values follow the epoch rule: a date part D and a time part T
// combine as D + T when D >= 0 and D - T when D < 0.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "firebird/ZQNCall.h"
#include "rtl/RtlTypes.h"
#include "rtl/Sync.h"

// What the conversions need of a connection: the offset in minutes east of
// UTC of a named zone at a local date-time, asked from the server.
class IZQNTimeZoneServer {
 public:
  virtual ~IZQNTimeZoneServer() = default;
  virtual int GetTimeZoneOffset(const std::string& zoneName, TDateTime value) = 0;
};

class TTimeZoneUtils {
 public:
  // A zone ID below this is a fixed offset (ID = minutes + OffsetZoneBase).
  static constexpr int OffsetZoneLimit = 2879;
  static constexpr int OffsetZoneBase = 1439;
  // An offset not known yet.
  static constexpr int UnknownOffset = 841;

  // Decides once whether IUtil knows the named zones (the client names
  // zone 65534 something other than "GMT*"). ooApi may be nullptr: then
  // every conversion is done locally.
  explicit TTimeZoneUtils(TOOApi* ooApi);
  TTimeZoneUtils(const TTimeZoneUtils&) = delete;
  TTimeZoneUtils& operator=(const TTimeZoneUtils&) = delete;

  bool GetUseOOApi() const { return UseOOApi; }

  // ---- Connection and zone list ----
  void SetConnection(IZQNTimeZoneServer* connection);
  // Clears the reference when it is this connection (called before the
  // connection is destroyed), then waits until no other thread's question
  // to it is in progress.
  void ReleaseConnection(IZQNTimeZoneServer* connection);
  IZQNTimeZoneServer* GetConnection();
  // Lines "ID=name" in the server's order; marks the list loaded.
  void SetZoneList(const std::vector<std::string>& lines);
  bool GetZoneListLoaded();

  // ---- Zones and offsets ----
  std::string ZoneName(int zoneID);
  int ZoneID(const std::string& zoneName, int& offsetMinutes);
  static bool IsOffsetText(const std::string& text);
  static bool TryParseOffset(const std::string& text, int& minutes);
  // Hours and minutes of "[+|-]H:M" (a text without ':' is hours only);
  // false when the numbers do not read. Raises the offset message for an
  // offset outside -14:00..+14:00.
  static bool ParseOffset(const std::string& text, int& hours, int& minutes);
  static std::string FormatOffset(int minutes);
  static std::string LocalOffsetText();

  // ---- Time parts (F in 1/10000 second) ----
  static TDateTime EncodeTimeFraction(unsigned h, unsigned m, unsigned s, unsigned f);
  static void DecodeTimeFraction(TDateTime value, unsigned& h, unsigned& m, unsigned& s, unsigned& f);
  static void DecodeDateParts(TDateTime value, unsigned& y, unsigned& mo, unsigned& d);

  // ---- Reading client records ----
  static int TimeTzZone(const ISC_TIME_TZ_EX& record) { return record.time_zone; }
  static int TimeStampTzZone(const ISC_TIMESTAMP_TZ_EX& record) { return record.time_zone; }
  void TimeTzZoneName(std::string& name, const ISC_TIME_TZ_EX& record);
  void TimeStampTzZoneName(std::string& name, const ISC_TIMESTAMP_TZ_EX& record);
  TDateTime TimeTzToUTC(const ISC_TIME_TZ_EX& record);
  TDateTime TimeStampTzToUTC(const ISC_TIMESTAMP_TZ_EX& record);
  TDateTime TimeTzToProcessTime(const ISC_TIME_TZ_EX& record);
  TDateTime TimeStampTzToProcessTime(const ISC_TIMESTAMP_TZ_EX& record);
  TDateTime DecodeTimeTz(const ISC_TIME_TZ_EX& record, std::string& zoneName);
  TDateTime DecodeTimeStampTz(const ISC_TIMESTAMP_TZ_EX& record, std::string& zoneName);
  void TimeTzToText(std::string& text, const ISC_TIME_TZ_EX& record, std::string& zoneName);
  void TimeStampTzToText(std::string& text, const ISC_TIMESTAMP_TZ_EX& record, std::string& zoneName);

  // ---- Writing client records ----
  void EncodeTimeTz(ISC_TIME_TZ_EX& record, const std::string& zoneName, TDateTime value);
  void EncodeTimeStampTz(ISC_TIMESTAMP_TZ_EX& record, const std::string& zoneName, TDateTime value);
  // An unreadable text raises EConvertError.
  void TextToTimeTz(ISC_TIME_TZ_EX& record, const std::string& text);
  void TextToTimeStampTz(ISC_TIMESTAMP_TZ_EX& record, const std::string& text);
  static bool ParseDateTimeZone(const std::string& text, TDateTime& value, std::string& zoneName, bool timeOnly);

  // ---- Further conversions ----
  void EncodeISCDate(ISC_DATE& date, TDateTime value);
  void EncodeISCTime(ISC_TIME& time, TDateTime value);
  void EncodeISCTimeStamp(ISC_TIMESTAMP& timeStamp, TDateTime value);
  TDateTime DecodeISCDate(ISC_DATE date);
  TDateTime DecodeISCTime(ISC_TIME time);
  TDateTime DecodeISCTimeStamp(const ISC_TIMESTAMP& timeStamp);
  TDateTime LocalToUTCTime(const std::string& zoneName, TDateTime value);
  TDateTime LocalToUTCTimeStamp(const std::string& zoneName, TDateTime value);
  TDateTime LocalToProcessTime(const std::string& zoneName, TDateTime value);
  TDateTime LocalToProcessTimeStamp(const std::string& zoneName, TDateTime value);
  int ZoneOffsetMinutes(const std::string& zoneName, TDateTime value);
  int ValueOffsetMinutes(const ISC_TIME_TZ_EX& record, std::string& zoneName);
  int ValueOffsetMinutes(const ISC_TIMESTAMP_TZ_EX& record, std::string& zoneName);
  static int SignedMinutesBetween(TDateTime a, TDateTime b);
  static std::string FormatOffsetHM(int h, int m);
  static int OffsetHours(int minutes) { return minutes / 60; }
  static int OffsetMinutesPart(int minutes) { return minutes % 60 < 0 ? -(minutes % 60) : minutes % 60; }

  // The date and time parts combined by the epoch rule.
  static TDateTime CombineDateTime(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }

 private:
  IUtil* Util();
  // IUtil's local parts and zone name of a record; client errors raised.
  std::string UtilDecodeTimeTz(const ISC_TIME_TZ_EX& record, unsigned& h, unsigned& m, unsigned& s, unsigned& f);
  std::string UtilDecodeTimeStampTz(const ISC_TIMESTAMP_TZ_EX& record, unsigned& y, unsigned& mo, unsigned& d,
                                    unsigned& h, unsigned& m, unsigned& s, unsigned& f);
  void DecodeDateTo(ISC_DATE date, unsigned& y, unsigned& mo, unsigned& d);
  void DecodeTimeTo(ISC_TIME time, unsigned& h, unsigned& m, unsigned& s, unsigned& f);
  ISC_DATE EncodeDateFrom(unsigned y, unsigned mo, unsigned d);
  ISC_TIME EncodeTimeFrom(unsigned h, unsigned m, unsigned s, unsigned f);
  TDateTime DateFromParts(unsigned y, unsigned mo, unsigned d);
  // The UTC value of a local value in a zone, and the zone ID and offset
  // to store with it (local mode).
  TDateTime LocalModeToUTC(const std::string& zoneName, TDateTime value, bool isTime, int& zoneID,
                           int& offsetMinutes);
  void LocalParts(TDateTime local, unsigned& y, unsigned& mo, unsigned& d, unsigned& h, unsigned& m, unsigned& s,
                  unsigned& f);
  // The record's local date and time parts in its own zone, and the zone's name.
  std::string TimeStampTzLocalParts(const ISC_TIMESTAMP_TZ_EX& record, unsigned& y, unsigned& mo, unsigned& d,
                                    unsigned& h, unsigned& m, unsigned& s, unsigned& f);
  std::string BuildText(TDateTime local, unsigned fraction, const std::string& zoneName, bool withDate);

  // A question to a connection in progress: the connection, the thread
  // asking, and how deep (a question may be asked while the same thread's
  // question to the same connection runs).
  struct TQuestion {
    IZQNTimeZoneServer* Server;
    std::thread::id Thread;
    int Depth;
  };
  // The offset of a named zone at a local date-time from the connection,
  // asked without the state lock.
  int AskOffset(const std::string& zoneName, TDateTime at);
  // Whether a thread other than self has a question to server in progress
  // (under StateLock).
  bool AskedElsewhere(IZQNTimeZoneServer* server, std::thread::id self) const;

  TOOApi* OOApi;
  bool UseOOApi = false;
  // Guards Connection, ZoneListLoaded, ZoneList and Questions; held for
  // work in memory only, never across a question to a connection.
  std::mutex StateLock;
  // Signalled when a question ends.
  std::condition_variable QuestionEnded;
  IZQNTimeZoneServer* Connection = nullptr;
  bool ZoneListLoaded = false;
  std::vector<std::string> ZoneList;
  std::vector<TQuestion> Questions;
};
