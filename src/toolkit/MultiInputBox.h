// Modal one-line input boxes: free text, one character, text checked by the caller,
// a 32-bit integer with a spin control, and a floating-point number. Every box shows the
// same dialog (a white band with the prompt and the edit box, a thin grey line, OK and
// Cancel) and returns true only when the user confirmed; OK is enabled only while the
// edit box holds an acceptable value, so a confirmed value is always valid.
//
// Window thread only. The TMultiInputBox functions run a modal loop; the Create...Dialog
// builders return the same dialog unshown, so a caller (or a test) can drive it.
#ifndef DUNMARROW_TOOLKIT_MULTIINPUTBOX_H_
#define DUNMARROW_TOOLKIT_MULTIINPUTBOX_H_

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

class QEvent;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace dunmarrow {

// Character classes a text or character box may be restricted to.
enum class TAllowOnlyOption {
  aoCapitalAZ,
  aoSmallAZ,
  aoAZ,
  aoLetters,
  aoDigits,
  aoSpace,
  aoPeriod,
  aoComma,
  aoSemicolon,
  aoHyphenMinus,
  aoPlus,
  aoUnderscore,
  aoAsterisk,
};

// A set of TAllowOnlyOption held in 16 bits, member n at bit n. Empty means no restriction.
class TAllowOnlyOptions {
 public:
  constexpr TAllowOnlyOptions() = default;
  constexpr TAllowOnlyOptions(std::initializer_list<TAllowOnlyOption> options) {
    for (TAllowOnlyOption option : options) Include(option);
  }
  static constexpr TAllowOnlyOptions FromBits(std::uint16_t bits) {
    TAllowOnlyOptions result;
    result.FBits = bits & kAllBits;
    return result;
  }

  constexpr bool Contains(TAllowOnlyOption option) const { return (FBits & Bit(option)) != 0; }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr std::uint16_t Bits() const { return FBits; }
  constexpr TAllowOnlyOptions& Include(TAllowOnlyOption option) {
    FBits = static_cast<std::uint16_t>(FBits | Bit(option));
    return *this;
  }
  friend constexpr bool operator==(TAllowOnlyOptions, TAllowOnlyOptions) = default;

 private:
  static constexpr std::uint16_t kAllBits = (1u << 13) - 1;
  static constexpr std::uint16_t Bit(TAllowOnlyOption option) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(option));
  }

  std::uint16_t FBits = 0;
};

// The edit box's character-case setting: what is typed is converted to this case.
enum class TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };

// Decides whether the edit box's current text is acceptable. An empty function accepts all.
using TInputVerifierFunc = std::function<bool(const QString&)>;

// The set as the character filter reads it: aoLetters brings in aoAZ, and aoAZ brings in
// aoCapitalAZ and aoSmallAZ.
TAllowOnlyOptions WidenAllowOnly(TAllowOnlyOptions allowOnly);

// The character filter of the text and character boxes. An empty text passes only when
// allowEmpty is set; otherwise an empty set passes everything, and a non-empty set must
// allow every UTF-16 code unit of the text (letters beyond A-Z only with aoLetters).
bool PassesCharFilter(const QString& text, bool allowEmpty, TAllowOnlyOptions allowOnly);

// The shared dialog: prompt, edit box, optional spin control, OK and Cancel. It owns its
// controls; the acceptance function decides after every change of the text whether OK is
// enabled.
class TMultiInputDialog : public QDialog {
  Q_OBJECT

 public:
  // owner may be null; the dialog is centred over it and is its child. acceptable is not
  // consulted until BeginChecking.
  TMultiInputDialog(QWidget* owner, const QString& title, const QString& prompt, TInputVerifierFunc acceptable);

  TMultiInputDialog(const TMultiInputDialog&) = delete;
  TMultiInputDialog& operator=(const TMultiInputDialog&) = delete;

  // Adds the up and down arrows at the right end of the edit box. The arrows and the Up
  // and Down keys in the edit box step the number by 1 within min..max and write it back
  // as plain decimal digits; position is used when the text is not a number.
  void AddSpinControl(std::int32_t min, std::int32_t max, std::int32_t position);

  // Runs the acceptance check once and then after every change of the text, so OK is
  // enabled exactly while the text is acceptable. Call once the initial text is in place.
  void BeginChecking();

  QLineEdit* Edit() const { return FEdit; }
  QPushButton* OkButton() const { return FOkButton; }
  QPushButton* CancelButton() const { return FCancelButton; }
  QLabel* PromptLabel() const { return FPromptLabel; }
  // Null until AddSpinControl.
  QToolButton* SpinUpButton() const { return FSpinUp; }
  QToolButton* SpinDownButton() const { return FSpinDown; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CheckText();
  void StepSpin(int delta);
  void FitHeight();

  TInputVerifierFunc FAcceptable;
  QLabel* FPromptLabel = nullptr;
  QLineEdit* FEdit = nullptr;
  QHBoxLayout* FEditRow = nullptr;  // the edit box and, for numbers, the spin arrows
  QPushButton* FOkButton = nullptr;
  QPushButton* FCancelButton = nullptr;
  QToolButton* FSpinUp = nullptr;
  QToolButton* FSpinDown = nullptr;
  std::int32_t FSpinMin = 0;
  std::int32_t FSpinMax = 0;
  // The spin control's own position: the last number it wrote or read from the edit box.
  std::int32_t FSpinPosition = 0;
  bool FChecking = false;
};

// The five boxes. Each shows its dialog modally over owner (which may be null) with the
// caption title and the prompt text, and returns true when it was closed with OK; only
// then is value replaced. Cancel, Esc and the close box return false and leave value alone.
class TMultiInputBox {
 public:
  TMultiInputBox() = delete;

  // Free text; an empty text is acceptable only with allowEmptyString, and a non-empty
  // allowOnly restricts the characters.
  static bool TextInputBox(QWidget* owner, const QString& title, const QString& text, QString& value,
                           TEditCharCase charCase, bool allowEmptyString, TAllowOnlyOptions allowOnly);
  // Exactly one character; never empty.
  static bool CharInputBox(QWidget* owner, const QString& title, const QString& text, QChar& value,
                           TEditCharCase charCase, TAllowOnlyOptions allowOnly);
  // Free text accepted by verifier (anything when verifier is empty).
  static bool TextInputBoxEx(QWidget* owner, const QString& title, const QString& text, QString& value,
                             TEditCharCase charCase, TInputVerifierFunc verifier);
  // A decimal 32-bit integer within min..max, with a spin control.
  static bool NumInputBox(QWidget* owner, const QString& title, const QString& text, std::int32_t& value,
                          std::int32_t min, std::int32_t max);
  // A number within min..max, written and read with the separators of the default QLocale
  // (the user's locale unless the application set another).
  static bool FloatInputBox(QWidget* owner, const QString& title, const QString& text, double& value, double min,
                            double max);

  // The dialogs the boxes show, built and filled but not shown.
  static std::unique_ptr<TMultiInputDialog> CreateTextInputDialog(QWidget* owner, const QString& title,
                                                                  const QString& text, const QString& value,
                                                                  TEditCharCase charCase, bool allowEmptyString,
                                                                  TAllowOnlyOptions allowOnly);
  static std::unique_ptr<TMultiInputDialog> CreateCharInputDialog(QWidget* owner, const QString& title,
                                                                  const QString& text, QChar value,
                                                                  TEditCharCase charCase, TAllowOnlyOptions allowOnly);
  static std::unique_ptr<TMultiInputDialog> CreateTextInputDialogEx(QWidget* owner, const QString& title,
                                                                    const QString& text, const QString& value,
                                                                    TEditCharCase charCase,
                                                                    TInputVerifierFunc verifier);
  static std::unique_ptr<TMultiInputDialog> CreateNumInputDialog(QWidget* owner, const QString& title,
                                                                 const QString& text, std::int32_t value,
                                                                 std::int32_t min, std::int32_t max);
  static std::unique_ptr<TMultiInputDialog> CreateFloatInputDialog(QWidget* owner, const QString& title,
                                                                   const QString& text, double value, double min,
                                                                   double max);
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_MULTIINPUTBOX_H_
