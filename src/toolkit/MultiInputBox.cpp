/*
 * Asks the user for one value in a small modal dialog: a text, a single character, a whole number
 * or a floating-point number. Each input function has a factory build and fill the dialog, then
 * RunDialog shows it and writes the caller's variable only after OK. An acceptance function, run
 * on each change of the text, decides whether OK is enabled, so the commit step can convert the
 * text without handling bad input. The factories fill the edit box and set its letter case before
 * BeginChecking, which starts those checks and judges the initial text.
 */
#include "toolkit/MultiInputBox.h"

#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace dunmarrow {

namespace {

// Sizes are in pixels, except the prompt's, which is in points. The dialog width is fixed, so only
// its height varies with the prompt.
constexpr int kDialogWidth = 400;
constexpr int kMargin = 11;
constexpr int kPromptToEdit = 5;
constexpr int kLineToButtons = 12;
constexpr int kButtonGap = 7;
constexpr int kButtonWidth = 75;
constexpr int kPromptPointSize = 12;
const QColor kPromptColor(0, 51, 153);
const QColor kLineColor(223, 223, 223);

// Makes the edit box convert what is typed (and pasted) to one letter case.
class TCaseValidator : public QValidator {
 public:
  TCaseValidator(TEditCharCase charCase, QObject* parent) : QValidator(parent), FCharCase(charCase) {}

  // QLineEdit takes over the changed input before it emits textChanged, so the acceptance check
  // sees the converted text. Nothing is refused here; that is left to the check behind the OK
  // button.
  State validate(QString& input, int& /*pos*/) const override {
    input = ApplyCase(input, FCharCase);
    return Acceptable;
  }

  static QString ApplyCase(const QString& text, TEditCharCase charCase) {
    switch (charCase) {
      case TEditCharCase::ecUpperCase:
        return text.toUpper();
      case TEditCharCase::ecLowerCase:
        return text.toLower();
      case TEditCharCase::ecNormal:
        break;
    }
    return text;
  }

 private:
  TEditCharCase FCharCase;
};

// The validator is a child of the edit box and is destroyed with it. An edit box has one validator
// at a time, so this replaces an earlier one, except for ecNormal, which leaves the box as it is.
void SetCharCase(QLineEdit* edit, TEditCharCase charCase) {
  if (charCase == TEditCharCase::ecNormal) return;
  edit->setValidator(new TCaseValidator(charCase, edit));
  // The setting applies to the text already in the box as well.
  edit->setText(TCaseValidator::ApplyCase(edit->text(), charCase));
}

// The characters outside the letter and digit ranges that a member of the set admits.
struct TCharClass {
  char16_t Char;
  TAllowOnlyOption Option;
};
// Each character here is admitted by its own option alone; none of them is a letter, so aoLetters
// does not let them in.
constexpr TCharClass kPunctuation[] = {
    {u' ', TAllowOnlyOption::aoSpace},      {u'.', TAllowOnlyOption::aoPeriod},      {u',', TAllowOnlyOption::aoComma},
    {u';', TAllowOnlyOption::aoSemicolon},  {u'-', TAllowOnlyOption::aoHyphenMinus}, {u'+', TAllowOnlyOption::aoPlus},
    {u'_', TAllowOnlyOption::aoUnderscore}, {u'*', TAllowOnlyOption::aoAsterisk},
};

// set must already be widened.
bool CharAllowed(QChar c, TAllowOnlyOptions set) {
  // The ranges are tested first and each answers for itself, so 'A' is judged by aoCapitalAZ even
  // when aoLetters is set. That is why the set must be widened: unwidened, aoLetters alone would
  // admit 'é' but refuse 'A'.
  const char16_t u = c.unicode();
  if (u >= u'A' && u <= u'Z') return set.Contains(TAllowOnlyOption::aoCapitalAZ);
  if (u >= u'a' && u <= u'z') return set.Contains(TAllowOnlyOption::aoSmallAZ);
  if (u >= u'0' && u <= u'9') return set.Contains(TAllowOnlyOption::aoDigits);
  for (const TCharClass& entry : kPunctuation) {
    if (entry.Char == u) return set.Contains(entry.Option);
  }
  // Anything else counts only as a letter, by its Unicode category.
  return set.Contains(TAllowOnlyOption::aoLetters) && c.isLetter();
}

// Decimal digits with an optional sign and nothing else; nullopt when the text is not such
// a number or does not fit in 32 bits.
std::optional<std::int32_t> ParseInt32(const QString& text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i] == u'-';
    ++i;
  }
  // An empty text or a lone sign has no digits and is not a number.
  if (i == text.size()) return std::nullopt;
  // Accumulated as a magnitude in 64 bits, so the minimum's magnitude still fits.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  // Checking the limit after each digit keeps the magnitude far from the 64-bit end, however long
  // the text. "-2147483648" reaches exactly kLimit and is negated into range; "2147483648" passes
  // the loop too and is refused by the test after it.
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char16_t u = text[i].unicode();
    if (u < u'0' || u > u'9') return std::nullopt;
    magnitude = magnitude * 10 + (u - u'0');
    if (magnitude > kLimit) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The user's number settings, without thousands separators in either direction.
QLocale NumberLocale() {
  // Parsing and formatting both use this locale, so a number written into the edit box is read
  // back by the same rules, with the same decimal separator.
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
  return locale;
}

std::optional<double> ParseFloat(const QString& text) {
  bool ok = false;
  const double value = NumberLocale().toDouble(text, &ok);
  if (!ok) return std::nullopt;
  return value;
}

QString FormatFloat(double value) {
  // Fifteen digits hide binary rounding noise: 0.1 + 0.2 is shown as 0.3, not as
  // 0.30000000000000004.
  constexpr int kSignificantDigits = 15;
  return NumberLocale().toString(value, 'g', kSignificantDigits);
}

// Runs the dialog modally and hands the confirmed text to commit. The dialog is destroyed
// on every path; if its owner was destroyed meanwhile, the owner already took it along.
template <typename Commit>
bool RunDialog(std::unique_ptr<TMultiInputDialog> dialog, Commit commit) {
  // exec runs a nested event loop in which the owner, and with it this dialog, can be destroyed.
  // The QPointer turns null then, which the unique_ptr cannot notice by itself.
  QPointer<TMultiInputDialog> alive(dialog.get());
  const int result = dialog->exec();
  // The owner has already deleted the dialog, so the unique_ptr must let go of its pointer or it
  // would delete it a second time. The caller's value stays as it was.
  if (alive.isNull()) {
    (void)dialog.release();
    return false;
  }
  if (result != QDialog::Accepted) return false;
  // Reached only through OK, which is disabled while the check refuses the text. The commit
  // functions rely on this when they take the first character or unwrap a parsed number.
  commit(dialog->Edit()->text());
  return true;
}

}  // namespace

// The order of the two tests matters: aoLetters adds aoAZ, which the second test then splits into
// capitals and small letters. Widening a set that is already widened changes nothing, so callers
// may do it more than once.
TAllowOnlyOptions WidenAllowOnly(TAllowOnlyOptions allowOnly) {
  if (allowOnly.Contains(TAllowOnlyOption::aoLetters)) allowOnly.Include(TAllowOnlyOption::aoAZ);
  if (allowOnly.Contains(TAllowOnlyOption::aoAZ)) {
    allowOnly.Include(TAllowOnlyOption::aoCapitalAZ).Include(TAllowOnlyOption::aoSmallAZ);
  }
  return allowOnly;
}

// Empty text is decided by allowEmpty alone, before the set is looked at. An empty set means no
// restriction; otherwise every character must be admitted. With aoDigits and aoPeriod, "1.5"
// passes and "1,5" does not.
bool PassesCharFilter(const QString& text, bool allowEmpty, TAllowOnlyOptions allowOnly) {
  if (text.isEmpty()) return allowEmpty;
  if (allowOnly.IsEmpty()) return true;
  const TAllowOnlyOptions set = WidenAllowOnly(allowOnly);
  return std::all_of(text.begin(), text.end(), [set](QChar c) { return CharAllowed(c, set); });
}

// Lays out the whole window but leaves the edit box empty and the acceptance function unused: OK
// stays enabled until BeginChecking is called, so a factory can first prepare the text.
TMultiInputDialog::TMultiInputDialog(QWidget* owner, const QString& title, const QString& prompt,
                                     TInputVerifierFunc acceptable)
    : QDialog(owner), FAcceptable(std::move(acceptable)) {
  setFont(QFont(QStringLiteral("Segoe UI"), 9));
  setWindowTitle(title);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // White band: the prompt and the edit box.
  auto* band = new QWidget(this);
  band->setObjectName(QStringLiteral("band"));
  // Without this a plain child widget does not paint its own background, and the white set in the
  // palette would not show.
  band->setAutoFillBackground(true);
  QPalette bandPalette = band->palette();
  bandPalette.setColor(QPalette::Window, Qt::white);
  band->setPalette(bandPalette);
  auto* bandLayout = new QVBoxLayout(band);
  bandLayout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  bandLayout->setSpacing(kPromptToEdit);

  FPromptLabel = new QLabel(prompt, band);
  FPromptLabel->setObjectName(QStringLiteral("prompt"));
  // Plain text: an ampersand is shown as it is, and markup is not interpreted.
  FPromptLabel->setTextFormat(Qt::PlainText);
  FPromptLabel->setWordWrap(true);
  QFont promptFont = font();
  promptFont.setPointSize(kPromptPointSize);
  FPromptLabel->setFont(promptFont);
  QPalette promptPalette = FPromptLabel->palette();
  promptPalette.setColor(QPalette::WindowText, kPromptColor);
  FPromptLabel->setPalette(promptPalette);
  bandLayout->addWidget(FPromptLabel);

  // The edit box gets a row of its own so that AddSpinControl can later append the arrows right
  // beside it, with no gap.
  FEditRow = new QHBoxLayout;
  FEditRow->setSpacing(0);
  FEdit = new QLineEdit(band);
  FEdit->setObjectName(QStringLiteral("edit"));
  FEditRow->addWidget(FEdit);
  bandLayout->addLayout(FEditRow);
  outer->addWidget(band);

  auto* line = new QFrame(this);
  line->setObjectName(QStringLiteral("separator"));
  line->setFrameShape(QFrame::NoFrame);
  line->setFixedHeight(1);
  // The frame draws no border of its own; the visible line is this one-pixel-high background fill.
  line->setAutoFillBackground(true);
  QPalette linePalette = line->palette();
  linePalette.setColor(QPalette::Window, kLineColor);
  line->setPalette(linePalette);
  outer->addWidget(line);

  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(kMargin, kLineToButtons, kMargin, kMargin);
  buttonRow->setSpacing(kButtonGap);
  buttonRow->addStretch(1);
  FOkButton = new QPushButton(QStringLiteral("OK"), this);
  FOkButton->setObjectName(QStringLiteral("ok"));
  // Enter in the edit box clicks the default button, but only while that button is enabled, so the
  // keyboard cannot get past the check either.
  FOkButton->setDefault(true);
  FOkButton->setMinimumWidth(kButtonWidth);
  FCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  FCancelButton->setObjectName(QStringLiteral("cancel"));
  FCancelButton->setMinimumWidth(kButtonWidth);
  buttonRow->addWidget(FOkButton);
  buttonRow->addWidget(FCancelButton);
  outer->addLayout(buttonRow);

  connect(FOkButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
  FEdit->setFocus();

  // The width comes first and the height last, when all widgets are in the layout, because the
  // prompt's line count depends on the width.
  setFixedWidth(kDialogWidth);
  FitHeight();
}

// Call it once the initial text is in place. The immediate check sets the OK button for that text,
// which may never change; the guard keeps a second call from connecting the signal twice.
void TMultiInputDialog::BeginChecking() {
  if (FChecking) return;
  FChecking = true;
  connect(FEdit, &QLineEdit::textChanged, this, [this] { CheckText(); });
  CheckText();
}

// The position is what the arrows step from while the edit box holds no valid number. The edit box
// itself is not filled here; the caller does that.
void TMultiInputDialog::AddSpinControl(std::int32_t min, std::int32_t max, std::int32_t position) {
  FSpinMin = min;
  FSpinMax = max;
  FSpinPosition = position;

  auto* spin = new QWidget(FEdit->parentWidget());
  spin->setObjectName(QStringLiteral("spin"));
  auto* spinLayout = new QVBoxLayout(spin);
  spinLayout->setContentsMargins(0, 0, 0, 0);
  spinLayout->setSpacing(0);
  // Two stacked arrows together match the edit box's height: 22 pixels give 11 each. The lower
  // bound keeps them from vanishing.
  const int half = std::max(1, FEdit->sizeHint().height() / 2);
  FSpinUp = new QToolButton(spin);
  FSpinUp->setObjectName(QStringLiteral("spinUp"));
  FSpinDown = new QToolButton(spin);
  FSpinDown->setObjectName(QStringLiteral("spinDown"));
  // Holding an arrow down repeats its clicked signal and so keeps stepping. Without a focus policy
  // the arrows leave the focus in the edit box, where typing and the Up and Down keys go on
  // working.
  for (QToolButton* button : {FSpinUp, FSpinDown}) {
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedHeight(half);
    spinLayout->addWidget(button);
  }
  FSpinUp->setArrowType(Qt::UpArrow);
  FSpinDown->setArrowType(Qt::DownArrow);
  connect(FSpinUp, &QToolButton::clicked, this, [this] { StepSpin(1); });
  connect(FSpinDown, &QToolButton::clicked, this, [this] { StepSpin(-1); });

  // The arrows take their width from the edit box.
  FEditRow->addWidget(spin);
  // Only a dialog with arrows filters the edit box's keys; in the others Up and Down reach the
  // edit box as usual.
  FEdit->installEventFilter(this);
  // The height was fixed by the constructor before the arrows existed, so it has to be worked out
  // again with them in the row.
  FitHeight();
}

bool TMultiInputDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FEdit && FSpinUp != nullptr && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      StepSpin(key == Qt::Key_Up ? 1 : -1);
      // The key is consumed, so the edit box does not act on it as well.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Runs for typed text and for text set by StepSpin alike, as textChanged covers both. Without an
// acceptance function any text is accepted, the empty one included.
void TMultiInputDialog::CheckText() {
  bool acceptable = true;
  if (FAcceptable) {
    // A throwing check must not unwind through the event loop; it simply refuses the text.
    try {
      acceptable = FAcceptable(FEdit->text());
    } catch (...) {
      acceptable = false;
    }
  }
  FOkButton->setEnabled(acceptable);
}

// Steps from the number in the edit box if there is one, else from the last position. With a range
// of 0 to 10, "50" and a step down give 49, clamped to 10; an empty box with position 5 and a step
// up gives 6.
void TMultiInputDialog::StepSpin(int delta) {
  // An empty range has no value to step to, and std::clamp requires its lower bound not to exceed
  // the upper.
  if (FSpinMin > FSpinMax) return;
  if (const std::optional<std::int32_t> typed = ParseInt32(FEdit->text())) FSpinPosition = *typed;
  // In 64 bits, so a step past either end of the 32-bit range cannot overflow.
  const std::int64_t next = std::clamp<std::int64_t>(std::int64_t{FSpinPosition} + delta, FSpinMin, FSpinMax);
  FSpinPosition = static_cast<std::int32_t>(next);
  // Setting the text emits textChanged when it differs, so the OK button follows the arrows
  // without a separate call.
  FEdit->setText(QString::number(FSpinPosition));
}

void TMultiInputDialog::FitHeight() {
  // The prompt wraps within the fixed width; the window is as tall as that wrapping needs.
  const int height =
      layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kDialogWidth) : layout()->totalSizeHint().height();
  // A fixed height does not follow later layout changes; whatever adds to the window must call
  // this again, as AddSpinControl does.
  setFixedHeight(height);
}

bool TMultiInputBox::TextInputBox(QWidget* owner, const QString& title, const QString& text, QString& value,
                                  TEditCharCase charCase, bool allowEmptyString, TAllowOnlyOptions allowOnly) {
  return RunDialog(CreateTextInputDialog(owner, title, text, value, charCase, allowEmptyString, allowOnly),
                   [&value](const QString& result) { value = result; });
}

bool TMultiInputBox::CharInputBox(QWidget* owner, const QString& title, const QString& text, QChar& value,
                                  TEditCharCase charCase, TAllowOnlyOptions allowOnly) {
  // The check refuses empty text even though the edit box can be cleared, so a confirmed result
  // has a character at position 0.
  return RunDialog(CreateCharInputDialog(owner, title, text, value, charCase, allowOnly),
                   [&value](const QString& result) { value = result.at(0); });
}

// No character set applies here: the verifier alone judges the text, and an empty verifier lets
// everything through.
bool TMultiInputBox::TextInputBoxEx(QWidget* owner, const QString& title, const QString& text, QString& value,
                                    TEditCharCase charCase, TInputVerifierFunc verifier) {
  return RunDialog(CreateTextInputDialogEx(owner, title, text, value, charCase, std::move(verifier)),
                   [&value](const QString& result) { value = result; });
}

bool TMultiInputBox::NumInputBox(QWidget* owner, const QString& title, const QString& text, std::int32_t& value,
                                 std::int32_t min, std::int32_t max) {
  // The check and this commit parse with the same function, so a text that enabled OK yields a
  // number here. A change to one must be made to the other, or value() throws.
  return RunDialog(CreateNumInputDialog(owner, title, text, value, min, max),
                   [&value](const QString& result) { value = ParseInt32(result).value(); });
}

bool TMultiInputBox::FloatInputBox(QWidget* owner, const QString& title, const QString& text, double& value, double min,
                                   double max) {
  return RunDialog(CreateFloatInputDialog(owner, title, text, value, min, max),
                   [&value](const QString& result) { value = ParseFloat(result).value(); });
}

std::unique_ptr<TMultiInputDialog> TMultiInputBox::CreateTextInputDialog(QWidget* owner, const QString& title,
                                                                         const QString& text, const QString& value,
                                                                         TEditCharCase charCase, bool allowEmptyString,
                                                                         TAllowOnlyOptions allowOnly) {
  const TAllowOnlyOptions set = WidenAllowOnly(allowOnly);
  // The options are captured by value because the dialog keeps this function after the factory has
  // returned.
  auto dialog = std::make_unique<TMultiInputDialog>(owner, title, text, [allowEmptyString, set](const QString& edited) {
    return PassesCharFilter(edited, allowEmptyString, set);
  });
  dialog->Edit()->setText(value);
  // Letter case is applied before the first check. With ecUpperCase and only capitals admitted, an
  // initial "ab" becomes "AB" and OK starts enabled.
  SetCharCase(dialog->Edit(), charCase);
  dialog->BeginChecking();
  return dialog;
}

std::unique_ptr<TMultiInputDialog> TMultiInputBox::CreateCharInputDialog(QWidget* owner, const QString& title,
                                                                         const QString& text, QChar value,
                                                                         TEditCharCase charCase,
                                                                         TAllowOnlyOptions allowOnly) {
  const TAllowOnlyOptions set = WidenAllowOnly(allowOnly);
  auto dialog = std::make_unique<TMultiInputDialog>(
      owner, title, text, [set](const QString& edited) { return PassesCharFilter(edited, false, set); });
  // The limit covers typed and pasted text as well as the text set next.
  dialog->Edit()->setMaxLength(1);
  // A null character stands for no character: the box opens empty.
  dialog->Edit()->setText(value.isNull() ? QString() : QString(value));
  SetCharCase(dialog->Edit(), charCase);
  dialog->BeginChecking();
  return dialog;
}

std::unique_ptr<TMultiInputDialog> TMultiInputBox::CreateTextInputDialogEx(QWidget* owner, const QString& title,
                                                                           const QString& text, const QString& value,
                                                                           TEditCharCase charCase,
                                                                           TInputVerifierFunc verifier) {
  auto dialog = std::make_unique<TMultiInputDialog>(owner, title, text, std::move(verifier));
  dialog->Edit()->setText(value);
  SetCharCase(dialog->Edit(), charCase);
  dialog->BeginChecking();
  return dialog;
}

std::unique_ptr<TMultiInputDialog> TMultiInputBox::CreateNumInputDialog(QWidget* owner, const QString& title,
                                                                        const QString& text, std::int32_t value,
                                                                        std::int32_t min, std::int32_t max) {
  // A value outside the range is still shown, but OK stays disabled until it is corrected: 20 with
  // a maximum of 10 has to be changed first.
  auto dialog = std::make_unique<TMultiInputDialog>(owner, title, text, [min, max](const QString& edited) {
    const std::optional<std::int32_t> number = ParseInt32(edited);
    return number.has_value() && min <= *number && *number <= max;
  });
  dialog->AddSpinControl(min, max, value);
  dialog->Edit()->setText(QString::number(value));
  // A range without negative numbers needs no sign, so other characters than digits cannot even be
  // typed. The pattern also matches an empty box, which the check refuses. With a negative minimum
  // typing is free and only the check judges it.
  if (min >= 0) {
    QLineEdit* edit = dialog->Edit();
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  }
  dialog->BeginChecking();
  return dialog;
}

std::unique_ptr<TMultiInputDialog> TMultiInputBox::CreateFloatInputDialog(QWidget* owner, const QString& title,
                                                                          const QString& text, double value, double min,
                                                                          double max) {
  // The text is read by the user's locale, so "1,5" is one and a half where the comma is the
  // decimal separator. A NaN would fail both comparisons and be refused.
  auto dialog = std::make_unique<TMultiInputDialog>(owner, title, text, [min, max](const QString& edited) {
    const std::optional<double> number = ParseFloat(edited);
    return number.has_value() && min <= *number && *number <= max;
  });
  // There are no arrows and no validator here: half-typed text such as a lone minus sign may stand
  // in the box and merely disables OK.
  dialog->Edit()->setText(FormatFloat(value));
  dialog->BeginChecking();
  return dialog;
}

}  // namespace dunmarrow
