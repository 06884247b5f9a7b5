#pragma once
// What the test scheduler's queues look like in a complete printers list.

#include <initializer_list>
#include <string>

#include "platform/JsonWriter.h"
#include "support/Cupsd.h"

namespace pellion::test {

// The complete list over the three test queues, keys in the reply's order, with every "port"
// given as "socket" (the capture ports are chosen at start).
Json GoldenCompleteList();
// `list` with each "port" that is a loopback socket URI replaced by "socket".
Json WithoutPorts(Json list);

// Puts a held job on each queue, so that a deletion shows which queues it emptied.
void HoldAJobOn(const PrivateCupsd& scheduler, std::initializer_list<const char*> queues);
// The job lines of `queue` (lpstat -o); empty when it has no jobs.
std::string JobsOf(const PrivateCupsd& scheduler, const char* queue);

} // namespace pellion::test
