#pragma once
// Which handler class serves which request: the one place that names every handler class.

#include <memory>
#include <string>

#include "server/Subscriber.h"

namespace pellion {

// The handler of a text request's type code; none for codes that are dropped ("usb", "hid").
std::shared_ptr<TSubscriber> CreateTextHandler(const std::shared_ptr<SubscriberManager>& dispatcher,
                                               int typeCode, const std::string& id, Json data);
// The handler of a binary request (MessageType::PrintJob or PrintJobGroup).
std::shared_ptr<TSubscriber>
CreateBinaryHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int kind,
                    const std::string& id, std::shared_ptr<TStream> payload);

} // namespace pellion
