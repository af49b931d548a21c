#ifndef BASE_DESCRIPTORLIMIT_H_
#define BASE_DESCRIPTORLIMIT_H_

#include <cstdint>

namespace braidnet {

// A desktop session often starts programs with a soft limit of 1,024 open
// descriptors and a far higher hard one. The local web server holds several
// per connection, so the program raises its soft limit at start, as
// programs holding many sockets do: as far as it needs, not to the hard
// limit, since libraries size their tables of descriptors by the limit.

// Raises the soft limit of open descriptors to |wanted|, or to the hard
// limit when that is lower; a soft limit already as high stays. It runs
// first thing, before logging is set up: the web server logs the limit it
// finds (DescriptorLimit) when it starts.
void RaiseDescriptorLimit(uint64_t wanted);

// The soft limit of open descriptors now (0 when the system doesn't tell).
uint64_t DescriptorLimit();

// The soft limit the program had before its first RaiseDescriptorLimit (0
// when that has not run or the system didn't tell): the one every program
// it starts gets (base/childprocess.h), since programs that use select()
// fail above 1,024.
uint64_t OriginalDescriptorLimit();

}  // namespace braidnet

#endif  // BASE_DESCRIPTORLIMIT_H_
