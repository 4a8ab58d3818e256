// Text between the program (UTF-8 std::string) and Qt (QString).
#ifndef DUNMARROW_TOOLKIT_QTTEXT_H_
#define DUNMARROW_TOOLKIT_QTTEXT_H_

#include <string>
#include <string_view>

#include <QString>

namespace dunmarrow {

inline QString ToQ(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQ(const QString& text) { return text.toStdString(); }

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_QTTEXT_H_
