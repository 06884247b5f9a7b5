/*
 * Converts between calendar date-times and day counts kept as a double (whole days since 30
 * December 1899, time of day as the fraction), and builds the JSON of a job status from its
 * present fields. TryEncodeDateTime checks the parts and then goes through DaysFromCivil;
 * FormatJobDate runs the other way through CivilFromDays. Both shift by kDaysFrom1899To1970,
 * because the helpers count from 1970-01-01.
 */
#include "printing/jobs/OstTypes.h"

#include <cmath>
#include <cstdio>

namespace pellion {

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Counts years from March, so that February, with its leap day, ends the year; January and
  // February belong to the year before.
  year -= month <= 2;
  // Rounds the era down for negative years, since integer division truncates toward zero; an era
  // is 400 years.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // Months are numbered from March as 0, and (153 * m + 2) / 5 gives the days before month m; for
  // January, m = 10 gives 306.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 146097 is the number of days in 400 Gregorian years, and 719468 moves the origin from
  // 0000-03-01 to 1970-01-01. For example, 1970-01-01 gives era 4, day of era 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  // Inverse of DaysFromCivil: shifts back to the March-based origin, then splits the count into
  // era, year of era and day of year.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2));
}

// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kDaysFrom1899To1970 = 25569;

bool IsLeap(int year) {
  // 2000 is a leap year; 1900 is not.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       TDateTime& result) {
  static const int daysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The day is only checked from below here; its upper bound depends on the month and is checked
  // next.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59)
    return false;
  // February has 29 days in a leap year.
  int monthDays = daysInMonth[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day > monthDays)
    return false;
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                 kDaysFrom1899To1970;
  // For example, 1970-01-01 12:00:00 gives 0 + 25569 days plus 43200 / 86400, so 25569.5.
  result = static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
  return true;
}

std::string FormatJobDate(TDateTime value) {
  double dayPart = std::floor(value);
  // Rounds to the nearest second, so a fraction just under one day can come out as 86400 seconds.
  auto seconds = static_cast<int>(std::llround((value - dayPart) * 86400.0));
  auto days = static_cast<int64_t>(dayPart);
  // In that case the time becomes midnight of the next day.
  if (seconds >= 86400) {
    seconds -= 86400;
    ++days;
  }
  int year = 0, month = 0, day = 0;
  CivilFromDays(days - kDaysFrom1899To1970, year, month, day);
  char text[48];
  if (seconds == 0)
    std::snprintf(text, sizeof text, "%d-%d-%02d", day, month, year % 100);
  else
    std::snprintf(text, sizeof text, "%d-%d-%02d %02d:%02d:%02d", day, month, year % 100,
                  seconds / 3600, seconds / 60 % 60, seconds % 60);
  // For example, 25569.5 gives "1-1-70 12:00:00". Only the last two digits of the year are kept.
  return text;
}

// Writes only the listed fields, and each only when it has a value; Name, PrinterName and UserName
// are not written.
Json TPrintJobStatus::ToJSON() const {
  Json json = Json::object();
  auto number = [&](const char* key, const TNullableLongWord& value) {
    if (value.HasValue)
      json[key] = value.GetValue();
  };
  auto date = [&](const char* key, const TNullableDateTime& value) {
    if (value.HasValue)
      json[key] = FormatJobDate(value.GetValue());
  };
  number("id", Id);
  number("state", State);
  if (StateDescription.HasValue)
    json["state-description"] = StateDescription.GetValue();
  number("completed-pages", CompletedPages);
  date("date-completed", DateCompleted);
  date("date-creation", DateCreation);
  date("date-processing", DateProcessing);
  number("total-pages", TotalPages);
  number("priority", Priority);
  return json;
}

} // namespace pellion
