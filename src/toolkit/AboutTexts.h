// The texts of the about area: the copyright line and the edition.
#ifndef DUNMARROW_TOOLKIT_ABOUTTEXTS_H_
#define DUNMARROW_TOOLKIT_ABOUTTEXTS_H_

#include <string>
#include <string_view>

namespace dunmarrow {

// "Copyright © <years> <companyName>": the years are the start year alone in that year,
// else "<startYear>-<last two digits of the current year>". Without `currentYear`, this
// year by the system's clock.
std::string FormatCopyright(int startYear, std::string_view companyName);
std::string FormatCopyright(int startYear, std::string_view companyName, int currentYear);
// "<bits>-Bit Edition".
std::string FormatEdition(int bits);

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_ABOUTTEXTS_H_
