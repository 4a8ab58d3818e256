// Input checks of a form's fields: each one that fails shows one warning on the form,
// titled with its caption unless a title is given, and returns false, so the caller
// stops at the first failure. The form base offers them as members (toolkit/VForm.h).
//
//   if (!CheckStrToInt(form, edtRows->text().toStdString(), "Max. View Rows", 1, 2147483647))
//     return;  // the warning was shown
//
// Rules for callers: window thread only; the warning is a modal box (see TVForm for how a
// test answers it).
#ifndef DUNMARROW_TOOLKIT_INPUTCHECKS_H_
#define DUNMARROW_TOOLKIT_INPUTCHECKS_H_

#include <cstdint>
#include <string_view>

namespace dunmarrow {

class TVForm;

// Always warns "Please, enter <enterValues>" and returns false.
bool WarnPleaseEnter(TVForm& form, std::string_view enterValues);
bool WarnPleaseEnter(TVForm& form, std::string_view title, std::string_view enterValues);
// Returns `expression`, warning "Please, enter <name>" when it is false.
bool CheckIf(TVForm& form, bool expression, std::string_view name);
// Passes when `value` is not empty.
bool CheckNotEmpty(TVForm& form, std::string_view value, std::string_view name);
// Passes when `value` is a signed 32-bit decimal integer (blanks around it allowed), and
// within the bounds given; the warning names the bounds.
bool CheckStrToInt(TVForm& form, std::string_view value, std::string_view name);
bool CheckStrToInt(TVForm& form, std::string_view value, std::string_view name, std::int32_t min);
bool CheckStrToInt(TVForm& form, std::string_view value, std::string_view name, std::int32_t min, std::int32_t max);

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_INPUTCHECKS_H_
