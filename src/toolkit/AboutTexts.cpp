#include "toolkit/AboutTexts.h"

#include <QDate>

#include "toolkit/FormatText.h"

namespace dunmarrow {

std::string FormatCopyright(int startYear, std::string_view companyName) {
  return FormatCopyright(startYear, companyName, QDate::currentDate().year());
}

std::string FormatCopyright(int startYear, std::string_view companyName, int currentYear) {
  std::string years = std::to_string(startYear);
  if (currentYear != startYear) {
    // The second % brings a negative remainder into 0 to 99; 2005 gives 5, which is padded to
    // "05".
    const int lastTwo = ((currentYear % 100) + 100) % 100;
    years += '-';
    if (lastTwo < 10) years += '0';
    years += std::to_string(lastTwo);
  }
  return "Copyright \u00A9 " + years + " " + std::string(companyName);
}

std::string FormatEdition(int bits) { return FormatText("%d-Bit Edition", {bits}); }

}  // namespace dunmarrow
