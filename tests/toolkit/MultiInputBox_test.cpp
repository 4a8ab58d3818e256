/*
 * Drives the dialogs of TMultiInputBox with simulated key presses and mouse clicks, then checks
 * what the edit shows, whether OK is enabled and what the caller's variable holds afterwards. Two
 * routes are used. The Create functions give a dialog that is shown without blocking and inspected
 * step by step, while the blocking box calls are answered by a lambda handed to AnswerNextModal
 * beforehand. Slots ending in _data supply rows to the slot of the same name, which runs once per
 * row. The default locale is the one piece of state carried between tests, so it is restored after
 * each run.
 */
#include "toolkit/MultiInputBox.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

#include "support/ModalAnswer.h"

using namespace dunmarrow;

namespace {

using Options = std::uint16_t;

// Gives an option the bit at its enumerator position, so value 3 becomes 1 << 3 = 8. Options has
// 16 bits, so an enumerator of 16 or above would be cut to zero by the cast. The rows rely on
// TAllowOnlyOptions using this same layout in FromBits and Bits.
constexpr Options Bit(TAllowOnlyOption option) { return static_cast<Options>(1u << static_cast<unsigned>(option)); }

// Types text into the edit as key presses; characters beyond ASCII arrive as key text.
void TypeText(QLineEdit* edit, const QString& text) {
  for (QChar c : text) {
    // toLatin1 yields 0 for a character such as U+4E2D, so the plain keyClick cannot carry it. The
    // other branch sends an unknown key whose event text is the character, and the line edit
    // inserts that text.
    if (c.unicode() < 128) {
      QTest::keyClick(edit, c.toLatin1());
    } else {
      QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
}

// Shows a dialog modelessly, so keys and clicks reach it as they would on screen.
bool ShowAndWait(TMultiInputDialog* dialog) {
  // show returns at once, unlike exec, so the test keeps control while the dialog is open. The
  // wait processes events until the window is exposed and gives false on timeout, which is why
  // callers wrap this in QVERIFY.
  dialog->show();
  return QTest::qWaitForWindowExposed(dialog);
}

// Selects which kind of box a data row runs against. The case tests use the first three values and
// the cancel tests use all five.
enum class Box { Text, Char, TextEx, Num, Float };
enum class CloseBy { CancelButton, Escape, CloseBox };

}  // namespace

// Lets these enums be used as test data columns, which store values by meta type. The macro has to
// stand outside any namespace and after the enum definitions.
Q_DECLARE_METATYPE(Box)
Q_DECLARE_METATYPE(CloseBy)
Q_DECLARE_METATYPE(TEditCharCase)

class TMultiInputBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this after every test function and every data row, also after a failed one. It
  // undoes the locale set by floatBox, and it fails the row if a modal box was left open to
  // disturb the next test.
  void cleanup() {
    QLocale::setDefault(QLocale::system());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  void widening_data() {
    QTest::addColumn<Options>("given");
    QTest::addColumn<Options>("widened");
    using enum TAllowOnlyOption;
    // The full result of widening A-Z: the option itself plus both single-case options. The first
    // two rows expect it, with or without the letters bit on top.
    const Options ascii = Bit(aoAZ) | Bit(aoCapitalAZ) | Bit(aoSmallAZ);
    // Operands of | are promoted to int, and a row value must match its column type exactly, so
    // the combined sets are cast back to Options.
    QTest::newRow("letters bring in A-Z and both cases") << Bit(aoLetters) << Options(ascii | Bit(aoLetters));
    QTest::newRow("A-Z brings in both cases") << Bit(aoAZ) << ascii;
    // Widening goes one way. A single case must not pull in A-Z, or a box meant for capitals would
    // start to accept small letters.
    QTest::newRow("capitals alone stay alone") << Bit(aoCapitalAZ) << Bit(aoCapitalAZ);
    QTest::newRow("other members are kept")
        << Options(Bit(aoAZ) | Bit(aoDigits) | Bit(aoAsterisk)) << Options(ascii | Bit(aoDigits) | Bit(aoAsterisk));
    QTest::newRow("the empty set stays empty") << Options(0) << Options(0);
  }
  // Compares raw bits, so an option that is wrongly added fails the row just as a missing one
  // does.
  void widening() {
    QFETCH(Options, given);
    QFETCH(Options, widened);
    QCOMPARE(WidenAllowOnly(TAllowOnlyOptions::FromBits(given)).Bits(), widened);
  }

  void charFilter_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("allowEmpty");
    QTest::addColumn<Options>("allowOnly");
    QTest::addColumn<bool>("acceptable");
    using enum TAllowOnlyOption;
    // One text holding all eight of these characters tests them together, and the last-but-one row
    // reuses the set to show that even the full set leaves "!" out.
    const Options punctuation = Bit(aoSpace) | Bit(aoPeriod) | Bit(aoComma) | Bit(aoSemicolon) | Bit(aoHyphenMinus) |
                                Bit(aoPlus) | Bit(aoUnderscore) | Bit(aoAsterisk);
    QTest::newRow("an empty text is refused without allow-empty") << "" << false << Options(0) << false;
    // The empty text is decided by allow-empty before the set matters: digits are demanded here,
    // yet a text without digits passes.
    QTest::newRow("an empty text is accepted with allow-empty whatever the set") << "" << true << Bit(aoDigits) << true;
    // An empty set means no restriction, not that nothing is allowed. The text mixes a space,
    // punctuation, an accented letter and a CJK letter to show it.
    QTest::newRow("an empty set accepts any text") << "a b;*\u00e9\u4e2d!" << false << Options(0) << true;
    // Z and o are covered by the ASCII options that widening adds, while the e with diaeresis
    // passes as a Unicode letter. The A-Z rows below lack that second route and refuse accented
    // letters.
    QTest::newRow("letters accept Zo\u00eb through the widening and the Unicode letter")
        << "Zo\u00eb" << false << Bit(aoLetters) << true;
    QTest::newRow("letters refuse Zo\u00eb 2 for the space and the digit")
        << "Zo\u00eb 2" << false << Bit(aoLetters) << false;
    QTest::newRow("letters accept a CJK letter") << "\u4e2d\u6587" << false << Bit(aoLetters) << true;
    // Z and o are fine by themselves, so the euro sign, a currency symbol and not a letter, is
    // what makes this text fail.
    QTest::newRow("letters refuse a symbol that is no letter") << "Zo\u20ac" << false << Bit(aoLetters) << false;
    QTest::newRow("A-Z accepts both ASCII cases") << "AbcXyz" << false << Bit(aoAZ) << true;
    QTest::newRow("A-Z refuses an accented letter") << "\u00e9" << false << Bit(aoAZ) << false;
    QTest::newRow("capitals alone refuse a small letter") << "ABc" << false << Bit(aoCapitalAZ) << false;
    QTest::newRow("capitals alone refuse an accented capital") << "\u00c9" << false << Bit(aoCapitalAZ) << false;
    QTest::newRow("small letters alone refuse a capital") << "abC" << false << Bit(aoSmallAZ) << false;
    QTest::newRow("digits accept all ten") << "0123456789" << false << Bit(aoDigits) << true;
    QTest::newRow("digits refuse a letter") << "12a" << false << Bit(aoDigits) << false;
    QTest::newRow("each punctuation member allows its character") << " .,;-+_*" << false << punctuation << true;
    // The comma is in the set and the period is not, so the two decimal marks must not be treated
    // as interchangeable. The next row checks the reverse.
    QTest::newRow("a period needs its own member") << "1.5" << false << Options(Bit(aoDigits) | Bit(aoComma)) << false;
    QTest::newRow("a comma needs its own member") << "1,5" << false << Options(Bit(aoDigits) | Bit(aoPeriod)) << false;
    QTest::newRow("punctuation outside the table is never allowed")
        << "a!" << false << Options(Bit(aoLetters) | punctuation) << false;
    QTest::newRow("letters do not admit digits") << "Ab1" << false << Bit(aoLetters) << false;
  }
  // The filter works on the OK button and not on the keys: refused characters still appear in the
  // edit, and the button reports the verdict on the whole text.
  void charFilter() {
    QFETCH(QString, text);
    QFETCH(bool, allowEmpty);
    QFETCH(Options, allowOnly);
    QFETCH(bool, acceptable);
    auto dialog = TMultiInputBox::CreateTextInputDialog(nullptr, "Title", "Prompt", QString(), TEditCharCase::ecNormal,
                                                        allowEmpty, TAllowOnlyOptions::FromBits(allowOnly));
    QVERIFY(ShowAndWait(dialog.get()));
    TypeText(dialog->Edit(), text);
    // Confirms that every key arrived. Without this, a lost character could make a text look
    // acceptable or refused for the wrong reason.
    QCOMPARE(dialog->Edit()->text(), text);
    QCOMPARE(dialog->OkButton()->isEnabled(), acceptable);
  }

  // Walks one dialog through empty, "4", "4x", "4" and empty again, expecting refused, accepted,
  // refused, accepted, refused. The return to "4" shows that a refusal does not stick, and the
  // last step shows that the empty text is checked again after editing.
  void textBoxRechecksOnEveryChange() {
    auto dialog = TMultiInputBox::CreateTextInputDialog(nullptr, "Title", "Prompt", QString(), TEditCharCase::ecNormal,
                                                        false, {TAllowOnlyOption::aoDigits});
    QVERIFY(ShowAndWait(dialog.get()));
    QVERIFY(!dialog->OkButton()->isEnabled());
    TypeText(dialog->Edit(), "4");
    QVERIFY(dialog->OkButton()->isEnabled());
    TypeText(dialog->Edit(), "x");
    QVERIFY(!dialog->OkButton()->isEnabled());
    QTest::keyClick(dialog->Edit(), Qt::Key_Backspace);
    QVERIFY(dialog->OkButton()->isEnabled());
    QTest::keyClick(dialog->Edit(), Qt::Key_Backspace);
    QVERIFY(!dialog->OkButton()->isEnabled());
  }

  // The typed and shown columns differ where the one-character limit drops input.
  void charBox_data() {
    QTest::addColumn<QChar>("initial");
    QTest::addColumn<Options>("allowOnly");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("acceptable");
    const Options digits = Bit(TAllowOnlyOption::aoDigits);
    // A null QChar stands for an empty box. This kind of box has no allow-empty argument, so an
    // empty one is refused even with an empty set.
    QTest::newRow("an empty box is refused even with no restriction") << QChar() << Options(0) << ""
                                                                      << "" << false;
    QTest::newRow("typing stops after one character") << QChar() << Options(0) << "xy"
                                                      << "x" << true;
    QTest::newRow("the initial character is shown and accepted") << QChar('7') << digits << ""
                                                                 << "7" << true;
    // The x must be dropped and not replace the 7. If it replaced it, the digits-only set would
    // turn OK off.
    QTest::newRow("a full box takes no further character") << QChar('7') << digits << "x"
                                                           << "7" << true;
    QTest::newRow("a character outside the set is refused") << QChar() << digits << "x"
                                                            << "x" << false;
  }
  void charBox() {
    QFETCH(QChar, initial);
    QFETCH(Options, allowOnly);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(bool, acceptable);
    auto dialog = TMultiInputBox::CreateCharInputDialog(nullptr, "Title", "Prompt", initial, TEditCharCase::ecNormal,
                                                        TAllowOnlyOptions::FromBits(allowOnly));
    QVERIFY(ShowAndWait(dialog.get()));
    // Moves the cursor behind the initial text and drops any selection, since typing over selected
    // text would replace it instead of adding to it.
    dialog->Edit()->end(false);
    TypeText(dialog->Edit(), typed);
    QCOMPARE(dialog->Edit()->text(), shown);
    QCOMPARE(dialog->OkButton()->isEnabled(), acceptable);
  }

  void charCase_data() {
    QTest::addColumn<Box>("box");
    QTest::addColumn<TEditCharCase>("charCase");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("upper case converts the initial and the typed text")
        << Box::Text << TEditCharCase::ecUpperCase << "ab"
        << "c\u00e9"
        << "ABC\u00c9";
    QTest::newRow("lower case converts the initial and the typed text")
        << Box::TextEx << TEditCharCase::ecLowerCase << "AB"
        << "C\u00c9"
        << "abc\u00e9";
    QTest::newRow("normal case keeps what is typed") << Box::Text << TEditCharCase::ecNormal << "aB"
                                                     << "cD"
                                                     << "aBcD";
    // The initial column is not used for this kind of box; the test passes a null QChar to leave
    // room for the one typed character.
    QTest::newRow("the character box converts its one character") << Box::Char << TEditCharCase::ecUpperCase << ""
                                                                  << "q"
                                                                  << "Q";
  }
  void charCase() {
    QFETCH(Box, box);
    QFETCH(TEditCharCase, charCase);
    QFETCH(QString, initial);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    std::unique_ptr<TMultiInputDialog> dialog;
    // Picks the factory for the row. Number and float boxes take no case argument and have no rows
    // here, so the last branch stands for the character box.
    if (box == Box::Text) {
      dialog = TMultiInputBox::CreateTextInputDialog(nullptr, "T", "P", initial, charCase, true, {});
    } else if (box == Box::TextEx) {
      dialog = TMultiInputBox::CreateTextInputDialogEx(nullptr, "T", "P", initial, charCase, nullptr);
    } else {
      dialog = TMultiInputBox::CreateCharInputDialog(nullptr, "T", "P", QChar(), charCase, {});
    }
    QVERIFY(ShowAndWait(dialog.get()));
    dialog->Edit()->end(false);
    TypeText(dialog->Edit(), typed);
    QCOMPARE(dialog->Edit()->text(), shown);
  }

  void verifierDecidesOk() {
    // The verifier holds a reference to this list, so the list is declared before the dialog and
    // outlives it.
    QStringList seen;
    auto dialog = TMultiInputBox::CreateTextInputDialogEx(nullptr, "T", "P", "no", TEditCharCase::ecNormal,
                                                          [&seen](const QString& text) {
                                                            seen << text;
                                                            return text.startsWith("ok");
                                                          });
    QVERIFY(ShowAndWait(dialog.get()));
    QVERIFY(!dialog->OkButton()->isEnabled());
    dialog->Edit()->clear();
    TypeText(dialog->Edit(), "ok");
    QVERIFY(dialog->OkButton()->isEnabled());
    // One call for the initial text, one for the clear and one per key. Comparing the whole list
    // also catches repeated or skipped calls, which the button state alone would not reveal.
    QCOMPARE(seen, QStringList({"no", "", "o", "ok"}));
  }

  // A null verifier accepts even the empty text, and OK is already enabled before the dialog is
  // shown.
  void absentVerifierAcceptsEverything() {
    auto dialog =
        TMultiInputBox::CreateTextInputDialogEx(nullptr, "T", "P", QString(), TEditCharCase::ecNormal, nullptr);
    QVERIFY(dialog->OkButton()->isEnabled());
  }

  // An exception from the verifier counts as a refusal and must not escape into Qt's event
  // handling. "b" and "ba" pass, "bad" throws and disables OK, and "bad!" passes again, so one
  // failure does not disable the verifier for later texts.
  void throwingVerifierRefusesTheText() {
    auto dialog = TMultiInputBox::CreateTextInputDialogEx(nullptr, "T", "P", "fine", TEditCharCase::ecNormal,
                                                          [](const QString& text) -> bool {
                                                            if (text == "bad")
                                                              throw std::runtime_error("verifier failed");
                                                            return true;
                                                          });
    QVERIFY(ShowAndWait(dialog.get()));
    QVERIFY(dialog->OkButton()->isEnabled());
    dialog->Edit()->clear();
    TypeText(dialog->Edit(), "bad");
    QVERIFY(!dialog->OkButton()->isEnabled());
    TypeText(dialog->Edit(), "!");
    QVERIFY(dialog->OkButton()->isEnabled());
  }

  // Rows that type anything other than digits use a negative minimum, because a range starting at
  // zero filters such keys out before they reach the edit.
  void numRange_data() {
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("acceptable");
    const int top = std::numeric_limits<std::int32_t>::max();
    const int bottom = std::numeric_limits<std::int32_t>::min();
    QTest::newRow("zero is below a range from 1") << 1 << top << "0" << false;
    QTest::newRow("the largest 32-bit number is accepted") << 1 << top << "2147483647" << true;
    // The text has to fail the conversion. If it wrapped to a negative number or was clamped to
    // 2147483647, the outcome would depend on the range instead.
    QTest::newRow("one past the largest 32-bit number does not convert") << 1 << top << "2147483648" << false;
    QTest::newRow("an empty box does not convert") << 1 << 10 << "" << false;
    QTest::newRow("the bounds are inside the range") << 3 << 7 << "7" << true;
    QTest::newRow("one past the maximum is refused") << 3 << 7 << "8" << false;
    QTest::newRow("a negative number inside the range") << -5 << 5 << "-5" << true;
    QTest::newRow("a negative number below the range") << -5 << 5 << "-6" << false;
    QTest::newRow("a lone minus sign is refused") << -5 << 5 << "-" << false;
    // With a negative minimum the edit takes a minus sign at any position, so "3-" gets in and is
    // refused by the conversion.
    QTest::newRow("a minus sign after digits is refused") << -5 << 5 << "3-" << false;
    QTest::newRow("the smallest 32-bit number is accepted") << bottom << 0 << "-2147483648" << true;
    QTest::newRow("one below the smallest 32-bit number does not convert") << bottom << 0 << "-2147483649" << false;
    QTest::newRow("letters never convert") << -5 << 5 << "x" << false;
  }
  void numRange() {
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(QString, typed);
    QFETCH(bool, acceptable);
    // The minimum doubles as the initial value, so each dialog starts with an acceptable number
    // and OK enabled. A disabled OK afterwards is then due to the typed text.
    auto dialog = TMultiInputBox::CreateNumInputDialog(nullptr, "T", "P", min, min, max);
    QVERIFY(ShowAndWait(dialog.get()));
    QVERIFY(dialog->OkButton()->isEnabled());
    dialog->Edit()->clear();
    TypeText(dialog->Edit(), typed);
    QCOMPARE(dialog->Edit()->text(), typed);
    QCOMPARE(dialog->OkButton()->isEnabled(), acceptable);
  }

  // Shows which keys the edit lets in, which depends on the sign of the minimum.
  void numDigitsOnly_data() {
    QTest::addColumn<int>("min");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    // The minus sign, the letter and the space are swallowed one by one while the digits around
    // them stay. The remaining 123 is above the maximum of 100 but still shown, since the range
    // governs OK and not the typing.
    QTest::newRow("a range from zero takes digits only") << 0 << "-1a2 3"
                                                         << "123";
    QTest::newRow("a negative minimum lets the minus sign through") << -9 << "-1"
                                                                    << "-1";
  }
  void numDigitsOnly() {
    QFETCH(int, min);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    auto dialog = TMultiInputBox::CreateNumInputDialog(nullptr, "T", "P", 0, min, 100);
    QVERIFY(ShowAndWait(dialog.get()));
    dialog->Edit()->clear();
    TypeText(dialog->Edit(), typed);
    QCOMPARE(dialog->Edit()->text(), shown);
  }

  // The sign of steps gives the direction and its size the number of presses. The value column is
  // the number the dialog opens with, and text replaces it before the first step.
  void numSpin_data() {
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("steps");
    QTest::addColumn<bool>("arrows");
    QTest::addColumn<QString>("expected");
    const int top = std::numeric_limits<std::int32_t>::max();
    const int bottom = std::numeric_limits<std::int32_t>::min();
    QTest::newRow("Up steps by one") << 0 << 10 << 5 << "5" << 1 << false << "6";
    QTest::newRow("Down steps by one") << 0 << 10 << 5 << "5" << -1 << false << "4";
    // Three presses from 9 give 10, 10 and 10: further steps at the limit leave the number alone
    // and do not wrap to the minimum.
    QTest::newRow("Up stops at the maximum") << 0 << 10 << 9 << "9" << 3 << false << "10";
    QTest::newRow("Down stops at the minimum") << -10 << 10 << -9 << "-9" << -3 << false << "-10";
    QTest::newRow("Up from below the range lands on the minimum") << 1 << 10 << 1 << "0" << 1 << false << "1";
    // One less than 99 is 98, still outside 1 to 10, so the result is pulled to the nearest bound,
    // 10.
    QTest::newRow("Down from above the range lands on the maximum") << 1 << 10 << 1 << "99" << -1 << false << "10";
    QTest::newRow("Up steps from the typed number") << 0 << 100 << 5 << "42" << 1 << false << "43";
    // The empty text has no number to step from, so the last valid position, 5, is used and two
    // presses give 7. The row above shows that a readable number takes precedence over that
    // position.
    QTest::newRow("text that is no number steps from the last position") << 0 << 100 << 5 << "" << 2 << false << "7";
    // Adding one to 2147483647 overflows a 32-bit integer, so the limit has to be respected before
    // or without that addition. The next row is the mirror case at the bottom.
    QTest::newRow("the largest 32-bit number does not wrap")
        << 0 << top << top << "2147483647" << 1 << false << "2147483647";
    QTest::newRow("the smallest 32-bit number does not wrap")
        << bottom << 0 << bottom << "-2147483648" << -1 << false << "-2147483648";
    QTest::newRow("the up arrow steps like the Up key") << 0 << 10 << 5 << "5" << 2 << true << "7";
    QTest::newRow("the down arrow steps like the Down key") << 0 << 10 << 5 << "5" << -2 << true << "3";
  }
  void numSpin() {
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, value);
    QFETCH(QString, text);
    QFETCH(int, steps);
    QFETCH(bool, arrows);
    QFETCH(QString, expected);
    auto dialog = TMultiInputBox::CreateNumInputDialog(nullptr, "T", "P", value, min, max);
    QVERIFY(ShowAndWait(dialog.get()));
    QVERIFY(dialog->SpinUpButton() != nullptr && dialog->SpinDownButton() != nullptr);
    // Set directly instead of typed, so a row can start from an out-of-range or empty text.
    dialog->Edit()->setText(text);
    for (int i = 0; i < std::abs(steps); ++i) {
      if (arrows) {
        QTest::mouseClick(steps > 0 ? dialog->SpinUpButton() : dialog->SpinDownButton(), Qt::LeftButton);
      } else {
        QTest::keyClick(dialog->Edit(), steps > 0 ? Qt::Key_Up : Qt::Key_Down);
      }
    }
    QCOMPARE(dialog->Edit()->text(), expected);
    // Writing the number runs the same check as typing.
    QVERIFY(dialog->OkButton()->isEnabled());
  }

  // The result column is what the caller's variable holds after the box closes: the parsed number
  // for accepted rows, the untouched starting value for refused ones. The minimum is 0.0 in every
  // row.
  void floatBox_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("acceptable");
    QTest::addColumn<double>("result");
    QTest::newRow("a period locale shows and reads a period") << "C" << 1.0 << 0.5 << "0.5"
                                                              << "0.25" << true << 0.25;
    QTest::newRow("a comma locale shows and reads a comma") << "de_DE" << 1.0 << 0.5 << "0,5"
                                                            << "0,25" << true << 0.25;
    // In this locale the period is a grouping mark, not a decimal one. Refusing it prevents "0.25"
    // from being read as some other number.
    QTest::newRow("a comma locale refuses a period") << "de_DE" << 1.0 << 0.5 << "0,5"
                                                     << "0.25" << false << 0.5;
    QTest::newRow("the top of the range is accepted") << "C" << 1.0 << 0.5 << "0.5"
                                                      << "1" << true << 1.0;
    QTest::newRow("above the range is refused") << "C" << 1.0 << 0.5 << "0.5"
                                                << "1.5" << false << 0.5;
    QTest::newRow("above the range is refused with a comma") << "de_DE" << 1.0 << 0.5 << "0,5"
                                                             << "1,5" << false << 0.5;
    QTest::newRow("below the range is refused") << "C" << 1.0 << 0.5 << "0.5"
                                                << "-0.1" << false << 0.5;
    // The maximum is a million, so 1000 would be in range. The row fails because of the separator
    // and not because of the size.
    QTest::newRow("thousands separators are refused") << "en_US" << 1e6 << 0.5 << "0.5"
                                                      << "1,000" << false << 0.5;
    // The starting text must itself be acceptable to the box, so it is written without the
    // separators that the input check refuses. The typed text shows that exponent notation is
    // read.
    QTest::newRow("large numbers are shown without separators") << "en_US" << 1e6 << 123456.5 << "123456.5"
                                                                << "2e3" << true << 2000.0;
    // The sum is stored as roughly 0.30000000000000004. Rounding to fifteen significant digits
    // gives 0.3, where seventeen digits would show the noise.
    QTest::newRow("fifteen significant digits hide binary noise") << "C" << 1.0 << 0.1 + 0.2 << "0.3"
                                                                  << "0.3" << true << 0.3;
    QTest::newRow("text that is no number is refused") << "C" << 1.0 << 0.5 << "0.5"
                                                       << "x" << false << 0.5;
  }
  void floatBox() {
    QFETCH(QString, locale);
    QFETCH(double, max);
    QFETCH(double, value);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(bool, acceptable);
    QFETCH(double, result);
    // Set before the box is opened, because the default locale decides both how the number is
    // shown and how the typed text is read.
    QLocale::setDefault(QLocale(locale));
    double number = value;
    // Has to be set up before the call below, which does not return until the box is closed. The
    // lambda can refer to the row's variables because they outlive that call.
    AnswerNextModal<TMultiInputDialog>([&](TMultiInputDialog* box) {
      QCOMPARE(box->Edit()->text(), shown);
      QVERIFY(box->OkButton()->isEnabled());
      box->Edit()->clear();
      TypeText(box->Edit(), typed);
      QCOMPARE(box->OkButton()->isEnabled(), acceptable);
      // A click on a disabled OK would do nothing and leave the box open, so refused rows leave
      // through Cancel.
      QTest::mouseClick(acceptable ? box->OkButton() : box->CancelButton(), Qt::LeftButton);
    });
    QCOMPARE(TMultiInputBox::FloatInputBox(nullptr, "T", "P", number, 0.0, max), acceptable);
    QCOMPARE(number, result);
  }

  // Runs the text, character, verified text and number boxes in turn and checks that each writes
  // its result back on OK. The float box is covered by floatBox.
  void okStoresTheValue() {
    QString text = "old";
    AnswerNextModal<TMultiInputDialog>([](TMultiInputDialog* box) {
      box->Edit()->clear();
      TypeText(box->Edit(), "new");
      QTest::mouseClick(box->OkButton(), Qt::LeftButton);
    });
    // The caller receives the converted text: "new" is typed, and "NEW" is stored.
    QVERIFY(TMultiInputBox::TextInputBox(nullptr, "T", "P", text, TEditCharCase::ecUpperCase, false, {}));
    QCOMPARE(text, QString("NEW"));

    QChar character('a');
    AnswerNextModal<TMultiInputDialog>([](TMultiInputDialog* box) {
      box->Edit()->clear();
      TypeText(box->Edit(), "z");
      // Return in the edit confirms the box just as a click on OK does.
      QTest::keyClick(box->Edit(), Qt::Key_Return);
    });
    QVERIFY(TMultiInputBox::CharInputBox(nullptr, "T", "P", character, TEditCharCase::ecNormal, {}));
    QCOMPARE(character, QChar('z'));

    QString checked = "a";
    AnswerNextModal<TMultiInputDialog>([](TMultiInputDialog* box) {
      box->Edit()->end(false);
      TypeText(box->Edit(), "b");
      QTest::mouseClick(box->OkButton(), Qt::LeftButton);
    });
    // The initial "a" has one character and is refused by this verifier. Adding "b" makes "ab", so
    // OK becomes clickable.
    QVERIFY(TMultiInputBox::TextInputBoxEx(nullptr, "T", "P", checked, TEditCharCase::ecNormal,
                                           [](const QString& s) { return s.size() == 2; }));
    QCOMPARE(checked, QString("ab"));

    std::int32_t rows = 1000;
    AnswerNextModal<TMultiInputDialog>([](TMultiInputDialog* box) {
      QCOMPARE(box->Edit()->text(), QString("1000"));
      // Up turns 1000 into 1001, so this also shows that a stepped number, not just a typed one,
      // is stored.
      QTest::keyClick(box->Edit(), Qt::Key_Up);
      QTest::mouseClick(box->OkButton(), Qt::LeftButton);
    });
    QVERIFY(TMultiInputBox::NumInputBox(nullptr, "T", "P", rows, 1, 1000000));
    QCOMPARE(rows, 1001);
  }

  // With a range of 1 to 10, "11" is refused and Return must leave the dialog open. Backspace
  // leaves "1", which is in range, and the same key then finishes the dialog as accepted.
  void enterConfirmsOnlyAnAcceptableText() {
    auto dialog = TMultiInputBox::CreateNumInputDialog(nullptr, "T", "P", 5, 1, 10);
    QVERIFY(ShowAndWait(dialog.get()));
    // The spy records signals from its creation on, so it has to exist before the first Return.
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    dialog->Edit()->clear();
    TypeText(dialog->Edit(), "11");
    QTest::keyClick(dialog->Edit(), Qt::Key_Return);
    QCOMPARE(finished.count(), 0);
    QTest::keyClick(dialog->Edit(), Qt::Key_Backspace);
    QTest::keyClick(dialog->Edit(), Qt::Key_Return);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
  }

  // Crosses five boxes with three ways of closing, giving fifteen rows. addRow is used because it
  // builds each name from a format string.
  void cancelKeepsTheValue_data() {
    QTest::addColumn<Box>("box");
    QTest::addColumn<CloseBy>("closeBy");
    const struct {
      const char* name;
      Box box;
    } boxes[] = {{"text box", Box::Text},
                 {"character box", Box::Char},
                 {"verified text box", Box::TextEx},
                 {"number box", Box::Num},
                 {"float box", Box::Float}};
    const struct {
      const char* name;
      CloseBy closeBy;
    } ways[] = {{"Cancel", CloseBy::CancelButton}, {"Esc", CloseBy::Escape}, {"the close box", CloseBy::CloseBox}};
    for (const auto& b : boxes) {
      for (const auto& w : ways) {
        QTest::addRow("%s closed with %s keeps the value", b.name, w.name) << b.box << w.closeBy;
      }
    }
  }
  void cancelKeepsTheValue() {
    QFETCH(Box, box);
    QFETCH(CloseBy, closeBy);
    AnswerNextModal<TMultiInputDialog>([closeBy](TMultiInputDialog* dialog) {
      // An acceptable change that is then thrown away.
      dialog->Edit()->clear();
      // "7" suits every box: the texts have no restriction, and both numeric ranges run from 0 to
      // 10. It also differs from every starting value below, so a wrongly stored result would
      // show.
      TypeText(dialog->Edit(), "7");
      // Proves that the change could have been confirmed, so the kept value is due to the way of
      // closing and not to a refused text.
      QVERIFY(dialog->OkButton()->isEnabled());
      switch (closeBy) {
        case CloseBy::CancelButton:
          QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
          break;
        case CloseBy::Escape:
          QTest::keyClick(dialog->Edit(), Qt::Key_Escape);
          break;
        case CloseBy::CloseBox:
          QVERIFY(dialog->close());
          break;
      }
      QVERIFY(!dialog->isVisible());
    });
    QString text = "kept";
    QChar character('k');
    std::int32_t number = 3;
    double real = 0.5;
    // Each call must return false and leave its variable as it was. The lambda above closes
    // whichever box opens.
    switch (box) {
      case Box::Text:
        QVERIFY(!TMultiInputBox::TextInputBox(nullptr, "T", "P", text, TEditCharCase::ecNormal, false, {}));
        QCOMPARE(text, QString("kept"));
        break;
      case Box::Char:
        QVERIFY(!TMultiInputBox::CharInputBox(nullptr, "T", "P", character, TEditCharCase::ecNormal, {}));
        QCOMPARE(character, QChar('k'));
        break;
      case Box::TextEx:
        QVERIFY(!TMultiInputBox::TextInputBoxEx(nullptr, "T", "P", text, TEditCharCase::ecNormal, nullptr));
        QCOMPARE(text, QString("kept"));
        break;
      case Box::Num:
        QVERIFY(!TMultiInputBox::NumInputBox(nullptr, "T", "P", number, 0, 10));
        QCOMPARE(number, 3);
        break;
      case Box::Float:
        QVERIFY(!TMultiInputBox::FloatInputBox(nullptr, "T", "P", real, 0.0, 10.0));
        QCOMPARE(real, 0.5);
        break;
    }
  }

  // Covers a dialog that disappears during its own blocking call. The call must still return,
  // report false and write nothing, without touching the deleted dialog.
  void ownerDestroyedWhileOpenLeavesTheValue() {
    // Allocated with new because the lambda deletes it while the box is open.
    auto* owner = new QWidget;
    owner->show();
    std::int32_t number = 4;
    AnswerNextModal<TMultiInputDialog>([owner](TMultiInputDialog* box) {
      QCOMPARE(box->parentWidget(), owner);
      // Whether the 2 replaces the 4 or joins it, the number stays in range and differs from 4, so
      // a stored value would be noticed.
      TypeText(box->Edit(), "2");
      delete owner;  // takes the open box with it
    });
    QVERIFY(!TMultiInputBox::NumInputBox(owner, "T", "P", number, 0, 100));
    QCOMPARE(number, 4);
  }

  void layoutPieces() {
    // Declared before the dialog, so the dialog is destroyed first and the owner has no child left
    // to delete a second time.
    QWidget owner;
    owner.resize(800, 600);
    auto dialog = TMultiInputBox::CreateNumInputDialog(&owner, "Row limit", "Rows & more:", 5, 0, 10);
    QCOMPARE(dialog->parentWidget(), &owner);
    QCOMPARE(dialog->windowTitle(), QString("Row limit"));
    QCOMPARE(dialog->font().pointSize(), 9);

    QLabel* prompt = dialog->PromptLabel();
    QCOMPARE(prompt->text(), QString("Rows & more:"));
    // Plain text keeps a prompt containing markup characters literal, instead of letting the label
    // detect and render rich text.
    QCOMPARE(prompt->textFormat(), Qt::PlainText);
    QVERIFY(prompt->wordWrap());
    QCOMPARE(prompt->font().pointSize(), 12);
    QCOMPARE(prompt->palette().color(QPalette::WindowText), QColor(0, 51, 153));

    // The band and the separator have no accessor and are found by object name, so renaming either
    // one in the dialog breaks this test.
    auto* band = dialog->findChild<QWidget*>("band");
    QVERIFY(band != nullptr);
    // A child widget does not paint its Window colour unless this is on, so the white checked next
    // would otherwise be invisible.
    QVERIFY(band->autoFillBackground());
    QCOMPARE(band->palette().color(QPalette::Window), QColor(Qt::white));
    QVERIFY(band->isAncestorOf(prompt) && band->isAncestorOf(dialog->Edit()));
    auto* line = dialog->findChild<QFrame*>("separator");
    QVERIFY(line != nullptr);
    QCOMPARE(line->palette().color(QPalette::Window), QColor(223, 223, 223));

    QCOMPARE(dialog->OkButton()->text(), QString("OK"));
    QCOMPARE(dialog->CancelButton()->text(), QString("Cancel"));
    QVERIFY(dialog->OkButton()->isDefault());
    QVERIFY(!band->isAncestorOf(dialog->OkButton()));

    // Sizes and positions are settled once the dialog is shown, so all geometry checks come after
    // this line.
    QVERIFY(ShowAndWait(dialog.get()));
    QCOMPARE(line->height(), 1);
    QCOMPARE(dialog->width(), 400);
    // Top to bottom: prompt, edit, grey line, buttons; OK left of Cancel, arrows right of the edit.
    const auto top = [&](QWidget* w) { return w->mapTo(dialog.get(), QPoint(0, 0)).y(); };
    // The pieces sit in different parents, so positions are mapped to the dialog before they are
    // compared.
    const auto left = [&](QWidget* w) { return w->mapTo(dialog.get(), QPoint(0, 0)).x(); };
    // Position plus size gives the lower edge. Here touching is allowed, while the checks with <
    // demand a gap.
    QVERIFY(top(prompt) + prompt->height() <= top(dialog->Edit()));
    QVERIFY(top(dialog->Edit()) + dialog->Edit()->height() < top(line));
    QVERIFY(top(line) < top(dialog->OkButton()));
    QCOMPARE(top(dialog->OkButton()), top(dialog->CancelButton()));
    QVERIFY(left(dialog->OkButton()) + dialog->OkButton()->width() < left(dialog->CancelButton()));
    QVERIFY(dialog->OkButton()->width() >= 75);
    QVERIFY(left(dialog->SpinUpButton()) >= left(dialog->Edit()) + dialog->Edit()->width());
    // The left side is measured from the top of the dialog and the right side is a plain height,
    // so the comparison relies on the band starting at the top.
    QVERIFY(top(dialog->Edit()) + dialog->Edit()->height() <= band->height());
    QVERIFY(top(dialog->CancelButton()) + dialog->CancelButton()->height() <= dialog->height());
  }

  // The long prompt has 21 * 12 = 252 characters. The width must stay equal to that of the short
  // box, so the extra text has to show up as height.
  void longPromptWrapsAndGrowsTheDialog() {
    auto shortBox = TMultiInputBox::CreateTextInputDialog(nullptr, "T", "Name:", "", TEditCharCase::ecNormal, true, {});
    auto longBox = TMultiInputBox::CreateTextInputDialog(nullptr, "T", QString("a rather long prompt ").repeated(12),
                                                         "", TEditCharCase::ecNormal, true, {});
    QVERIFY(ShowAndWait(shortBox.get()));
    QVERIFY(ShowAndWait(longBox.get()));
    QCOMPARE(longBox->width(), shortBox->width());
    // More than twice the short label's height means that the text wrapped onto several lines and
    // was given room for them.
    QVERIFY(longBox->PromptLabel()->height() > 2 * shortBox->PromptLabel()->height());
    QVERIFY(longBox->height() > shortBox->height());
    // Despite its name this is the top edge of the edit, the limit that the lower edge of the
    // wrapped prompt must not pass.
    const int bottom = longBox->Edit()->mapTo(longBox.get(), QPoint(0, 0)).y();
    QVERIFY(longBox->PromptLabel()->mapTo(longBox.get(), QPoint(0, 0)).y() + longBox->PromptLabel()->height() <=
            bottom);
  }
};

// Supplies main with the QApplication that widgets need and runs the slots. The moc output is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TMultiInputBoxTest)
#include "MultiInputBox_test.moc"
