// Steps shared by the decimal, Boolean, date and time converter families:
// the settings a text step uses, the capacity of memo targets, storing a
// produced text with the families' status rules, and the format and
// fraction texts of date and time targets. See NumericDateConverters.h.
#include "typemap/NumericDateConverters.h"

#include <cstdio>

namespace NumericDateConverters {

std::shared_ptr<const TFormatSettings> SettingsOf(const TConvertInfo& ConvertInfo) {
  if (ConvertInfo.FormatSettings == nullptr) return DefaultFormatSettingsPtr();
  // Borrowed: the record's settings outlive the call.
  return std::shared_ptr<const TFormatSettings>(std::shared_ptr<const TFormatSettings>(),
                                                ConvertInfo.FormatSettings);
}

bool IsMemoTarget(TDataType target) { return target == dtMemo || target == dtWideMemo; }

std::int32_t TextCapacity(const TConvertInfo& ConvertInfo, TDataType target) {
  if (IsMemoTarget(target) && ConvertInfo.DestLen <= 0) return std::numeric_limits<std::int32_t>::max();
  return ConvertInfo.DestLen;
}

TConvertStatus StoreText(TConvertInfo& ConvertInfo, TDataType target, const std::string& text,
                         TConvertStatus valueStatus, bool overflowStatus) {
  TConvertStatus written;
  if (IsMemoTarget(target)) {
    written = TDataConverters::WriteMemoTarget(ConvertInfo, target, text);
  } else {
    written = TDataConverters::WriteTextTarget(ConvertInfo, target, text);
    if (overflowStatus && written == csStringTruncated) written = csValueOverflow;
  }
  return valueStatus != csSuccess ? valueStatus : written;
}

std::string FitFormat(const TConvertInfo& ConvertInfo, TDataType target) {
  std::string fmt;
  TDataConverters::FitDateTimeFormat(fmt, ConvertInfo.Format, TextCapacity(ConvertInfo, target));
  return fmt;
}

std::string MidnightText(const TFormatSettings& settings) {
  return " " + FormatDateTime(settings.LongTimeFormat, 0.0, settings);
}

std::string FractionText(std::uint32_t value, std::int32_t digits, int width) {
  if (digits <= 0) return std::string();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*u", width, static_cast<unsigned>(value));
  const std::size_t n = static_cast<std::size_t>(std::min<std::int32_t>(digits, width));
  return "." + std::string(buf, n);
}

}  // namespace NumericDateConverters
