// The caller of an answered call as the screen and the log show it: the Caller line with its
// number and category highlighted (and the working of the reading under Debug), and the
// identification by the AON request, shown once.
#pragma once
#include <gsm.h>

#include "aon/decoder.h"
#include "aon/request.h"
#include "modem/dialect.h"
#include "modem/link.h"

namespace kestrun {

// Shows a reading on the console and in the log: the Debug lines when asked, the Caller
// line with Digits digits, the number and category highlighted, the speaker's click.
void showCallerNumber(const CallerNumber& number, int digits, bool debug, bool click);

// The outcome of the identification of an answered call.
struct CallerId {
  CallerIdEnd end;
  CallerNumber number;
};
// Runs the request, the reception (decoded with codec, the service loop's) and the reading
// for an answered call, and shows the result once on the console and in the log. When the
// reading finds no number, the modem's caller-ID report (nullptr: none) stands for it; it is
// shown beside the reading either way.
CallerId identifyCaller(ModemLink& link, CallerIdParts* parts, gsm codec, const CallerReport* report = nullptr);
// Puts what the report says of the caller beside a reading (the whole number, its absence,
// the name), for the Caller line and the call's records.
void attachCallerReport(CallerNumber* number, const CallerReport& report);

}  // namespace kestrun
