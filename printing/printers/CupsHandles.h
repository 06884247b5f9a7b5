#pragma once
// Owners of the libcups handles: each frees its handle with the library's own function and is
// never copied.

#include <cups/cups.h>
#include <cups/ppd.h>

#include <memory>

namespace pellion {

// The PPD interface of libcups is deprecated but it is the one that exposes trays, media types
// and page sizes with their display texts.
struct PpdFileClose {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  void operator()(ppd_file_t* file) const { ppdClose(file); }
#pragma GCC diagnostic pop
};
using TPpdFile = std::unique_ptr<ppd_file_t, PpdFileClose>;

struct HttpConnectionClose {
  void operator()(http_t* connection) const { httpClose(connection); }
};
using THttpConnection = std::unique_ptr<http_t, HttpConnectionClose>;

// A list that libcups allocates as a pointer and a count and frees with `Free`.
template <class Item, void (*Free)(int, Item*)> class TCupsList {
public:
  TCupsList() = default;
  ~TCupsList() { Reset(); }
  TCupsList(const TCupsList&) = delete;
  TCupsList& operator=(const TCupsList&) = delete;

  void Reset() {
    if (Items)
      Free(Count, Items);
    Items = nullptr;
    Count = 0;
  }

  // Filled and grown by the libcups calls that take (count, &items).
  Item* Items = nullptr;
  int Count = 0;
};

using TCupsDests = TCupsList<cups_dest_t, cupsFreeDests>;
using TCupsOptions = TCupsList<cups_option_t, cupsFreeOptions>;

} // namespace pellion
