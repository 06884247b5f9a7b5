#pragma once
// The status of one CUPS job as the watcher reports it to the pages.

#include <cstdint>
#include <string>

#include "core/Nullable.h"
#include "platform/JsonWriter.h"

namespace pellion {

class TPrintJobStatus {
public:
  TNullableLongWord Id;
  TNullableString Name;
  TNullableString Spare;      // never filled
  TNullableLongWord Priority; // never filled
  TNullableLongWord State;    // IPP job-state 3..9
  TNullableString StateDescription;
  TNullableDateTime DateCreation;
  TNullableDateTime DateProcessing;
  TNullableDateTime DateCompleted;
  TNullableLongWord TotalPages;
  TNullableLongWord CompletedPages;
  TNullableString PrinterName;
  TNullableString UserName;

  // Only the present values, in the order the pages expect.
  Json ToJSON() const;
};

// A date-time (days since 30 December 1899, time as fraction) from its parts; false when the
// parts are no valid date and time.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       TDateTime& result);
// "d-m-yy hh:nn:ss" without leading zeros in day and month; the time is left out at midnight.
std::string FormatJobDate(TDateTime value);

} // namespace pellion
