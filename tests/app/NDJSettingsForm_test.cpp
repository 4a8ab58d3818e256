// The settings dialog driven through its real controls: typing, clicks and keys while
// Execute runs its modal loop, with warnings answered and recorded.
#include "app/NDJSettingsForm.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <string>
#include <vector>

#include "settings/AppSettings.h"

using dunmarrow::TMessageKind;
using dunmarrow::TNDJSettingsForm;
using dunmarrow::TVForm;

namespace {

// One warning as the dialog raised it. The answerer installed in init() fills these in, and a test
// reads them after the click that caused them.
struct TShownBox {
  TMessageKind Kind;
  std::string Title;
  std::string Text;
};

// The tests compare whole strings, so these three texts have to match what the dialog shows
// character for character, spelling and punctuation included.
const QString kPreviewWarning = QStringLiteral("Please, enter Max. Preiew Lines (>= 10, <= 100000)");
const QString kTempDirWarning = QStringLiteral("Please, enter Temp Directory");
const QString kOpenFilesWarning = QStringLiteral("Please, enter Max. Open Files (>= 1, <= 10000)");

// The form hands out std::string, read here as UTF-8, while typed text and test columns are
// QString.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Replaces the edit's text the way a user does: select all, then type.
void TypeInto(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  // keyClicks with an empty string sends no key, so the selected old text would stay in the edit.
  // Delete removes the selection instead.
  if (text.isEmpty())
    QTest::keyClick(edit, Qt::Key_Delete);
  else
    QTest::keyClicks(edit, text);
}

}  // namespace

// QTest runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, and init() and cleanup() run around each of those
// runs.
class TNDJSettingsFormTest : public QObject {
  Q_OBJECT

 private:
  // Warnings since the last init(), in the order they were raised. The count matters as much as
  // the text, because a test also checks that no second warning came.
  std::vector<TShownBox> FBoxes;

  // Runs form.Execute(); `interact` gets the dialog once it is the active modal window.
  // Whatever `interact` leaves open is cancelled, so no test can hang on the dialog.
  bool ExecuteWith(TNDJSettingsForm& form, std::function<void(TNDJSettingsForm&)> interact) {
    // Tells a run in which `interact` was called from one in which Execute() returned without it.
    // Without this flag a dialog that never opened could pass as a cancelled one.
    bool reached = false;
    auto* timer = new QTimer(&form);
    timer->setInterval(5);
    // Execute() blocks, so the test has to act from inside its event loop. The timer polls every 5
    // ms and does nothing until this very form is both visible and the active modal window.
    connect(timer, &QTimer::timeout, timer, [&form, timer, interact, &reached] {
      if (QApplication::activeModalWidget() != &form || !form.isVisible()) return;
      // The timer stops before `interact` runs, because `interact` may process events itself, as
      // QTRY_COMPARE does, and a further timeout would then start it a second time. deleteLater()
      // is needed since the timer is still emitting its own signal here.
      timer->stop();
      timer->deleteLater();
      reached = true;
      interact(form);
      // A failed QVERIFY or QCOMPARE inside `interact` returns from that lambda alone and leaves
      // the dialog open. Rejecting it ends the modal loop, and Execute() then reports false.
      if (form.isVisible()) form.reject();
    });
    timer->start();
    const bool result = form.Execute();
    // QVERIFY2 contains a plain `return;`, which does not compile in a function returning bool.
    // The lambda called on the spot gives it a void scope; a failure is recorded and the result is
    // still returned.
    [&] { QVERIFY2(reached, "the dialog never became the active modal window"); }();
    return result;
  }

  // A starting point that passes all checks, so that a warning can come only from what the test
  // changes afterwards. The empty folder is valid here because the custom folder is off.
  static void SetTypicalValues(TNDJSettingsForm& form) {
    form.SetPreviewLines(1000);
    form.SetCustomTempDir(false);
    form.SetTempDirectory("");
    form.SetSkipBadChars(false);
    form.SetAllowedChars(std::string(dunmarrow::kDefaultAllowedChars));
    form.SetMaxOpenFiles(100);
  }

 private slots:
  void init() {
    FBoxes.clear();
    // The answerer records the warning and returns Ok at once, so no test has to close a message
    // box. It captures `this`, which is why cleanup() replaces it with an empty one.
    TVForm::SetMessageBoxAnswerer(
        [this](const TVForm&, TMessageKind kind, const std::string& title, const std::string& text) {
          FBoxes.push_back({kind, title, text});
          return QMessageBox::Ok;
        });
  }

  void cleanup() {
    TVForm::SetMessageBoxAnswerer({});
    // A dialog left modal would block the next test, whose ExecuteWith waits for its own form to
    // become the active modal window.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  // Checks a new form before any setter or Execute() has run, so these are the values a caller
  // gets by default, both in the properties and in the controls.
  void createdState() {
    TNDJSettingsForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(form.PreviewLinesLabel()->text(), QStringLiteral("Between 10 and 100000."));
    QCOMPARE(form.DefPreviewLinesLabel()->text(), QStringLiteral("Default: 1000."));
    QCOMPARE(form.Edit7()->text(), Q(std::string(dunmarrow::kDefaultAllowedChars)));
    QVERIFY(form.Edit7()->isReadOnly());
    QCOMPARE(form.Edit8()->text(), QStringLiteral("100"));
    QCOMPARE(form.PreviewLines(), 1000);
    QCOMPARE(form.AllowedChars(), std::string(dunmarrow::kDefaultAllowedChars));
    // This is the length of the pattern as written, so a change to the default pattern has to
    // change this number too.
    QCOMPARE(form.AllowedChars().size(), std::size_t{51});
    // The default button is what a dialog presses when Enter is hit in an edit; the Enter rows of
    // keys() depend on it.
    QVERIFY(form.OKButton()->isDefault());
  }

  // Each row types one value; an empty warning means OK closes the dialog.
  void validation_data() {
    // editName is an object name that validation() looks up with findChild, which lets one test
    // body serve Edit4, Edit5, Edit6 and Edit8. Renaming a control in the form breaks its rows
    // here.
    QTest::addColumn<QString>("editName");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("customTempDir");
    QTest::addColumn<QString>("warning");

    // The limits are tested from both sides: 9 is refused and 10 accepted, 100000 accepted and
    // 100001 refused, so both ends belong to the range.
    QTest::newRow("9 preview lines are refused") << "Edit4"
                                                 << "9" << false << kPreviewWarning;
    QTest::newRow("100001 preview lines are refused") << "Edit4"
                                                      << "100001" << false << kPreviewWarning;
    QTest::newRow("10 preview lines are accepted") << "Edit4"
                                                   << "10" << false << QString();
    QTest::newRow("100000 preview lines are accepted") << "Edit4"
                                                       << "100000" << false << QString();
    // Read as a floating-point number, 1e3 would be 1000 and within the range. The row therefore
    // shows that the text has to be a plain integer.
    QTest::newRow("preview lines that are no number are refused") << "Edit4"
                                                                  << "1e3" << false << kPreviewWarning;
    QTest::newRow("empty preview lines are refused") << "Edit4"
                                                     << "" << false << kPreviewWarning;
    // This row and the next type the same empty text and differ only in the check box, so the box
    // alone decides whether the folder is required.
    QTest::newRow("an empty temp folder passes while the custom folder is off") << "Edit5"
                                                                                << "" << false << QString();
    QTest::newRow("an empty temp folder is refused while the custom folder is on") << "Edit5"
                                                                                   << "" << true << kTempDirWarning;
    QTest::newRow("a missing temp folder is not checked for existence") << "Edit5"
                                                                        << "/no/such/folder" << true << QString();
    QTest::newRow("0 open files are refused") << "Edit8"
                                              << "0" << false << kOpenFilesWarning;
    QTest::newRow("10001 open files are refused") << "Edit8"
                                                  << "10001" << false << kOpenFilesWarning;
    QTest::newRow("1 open file is accepted") << "Edit8"
                                             << "1" << false << QString();
    QTest::newRow("10000 open files are accepted") << "Edit8"
                                                   << "10000" << false << QString();
    // The character filter is off in SetTypicalValues, so this row says nothing about an empty
    // pattern while the filter is on.
    QTest::newRow("empty allowed characters are accepted") << "Edit6"
                                                           << "" << false << QString();
  }

  void validation() {
    QFETCH(QString, editName);
    QFETCH(QString, typed);
    QFETCH(bool, customTempDir);
    QFETCH(QString, warning);

    TNDJSettingsForm form;
    SetTypicalValues(form);
    // This folder appears in none of the rows, so finding it again after a refusal shows that the
    // property was left alone.
    form.SetTempDirectory("/var/tmp/before");
    bool stayedOpen = false;
    QString textAfterWarning;
    const bool accepted = ExecuteWith(form, [&](TNDJSettingsForm& f) {
      // The box is clicked rather than set through SetCustomTempDir(), so the property still holds
      // false. The refused rows can then show that the ticked box was not taken over either.
      if (customTempDir) QTest::mouseClick(f.CheckBox1(), Qt::LeftButton);
      QCOMPARE(f.CheckBox1()->isChecked(), customTempDir);
      auto* edit = f.findChild<QLineEdit*>(editName);
      QVERIFY(edit != nullptr);
      TypeInto(edit, typed);
      QTest::mouseClick(f.OKButton(), Qt::LeftButton);
      // Has to be read inside the callback: ExecuteWith rejects a dialog that is still open as
      // soon as `interact` returns, so afterwards the form is hidden in either case.
      stayedOpen = f.isVisible();
      textAfterWarning = edit->text();
    });

    if (warning.isEmpty()) {
      QVERIFY(accepted);
      QVERIFY(FBoxes.empty());
      // Only the property behind the edited control is compared with the typed text; the row "10"
      // on Edit4, for example, must leave PreviewLines() at 10.
      if (editName == "Edit4") QCOMPARE(form.PreviewLines(), typed.toInt());
      if (editName == "Edit5") QCOMPARE(Q(form.TempDirectory()), typed);
      if (editName == "Edit6") QCOMPARE(Q(form.AllowedChars()), typed);
      if (editName == "Edit8") QCOMPARE(form.MaxOpenFiles(), typed.toInt());
      QCOMPARE(form.CustomTempDir(), customTempDir);
    } else {
      QVERIFY(stayedOpen);
      QCOMPARE(textAfterWarning, typed);  // the input stays as typed
      // The size is checked first because QCOMPARE returns on failure, which keeps the lines below
      // from indexing an empty vector.
      QCOMPARE(FBoxes.size(), std::size_t{1});
      QCOMPARE(FBoxes[0].Kind, TMessageKind::mkWarning);
      QCOMPARE(Q(FBoxes[0].Title), QStringLiteral("Settings"));
      QCOMPARE(Q(FBoxes[0].Text), warning);
      QVERIFY(!accepted);  // then cancelled: nothing taken over
      QCOMPARE(form.PreviewLines(), 1000);
      QCOMPARE(form.TempDirectory(), std::string("/var/tmp/before"));
      QCOMPARE(form.MaxOpenFiles(), 100);
      QCOMPARE(form.CustomTempDir(), false);
    }
  }

  // A pattern that allows nothing by mistake is refused while the filter is on; before,
  // OK took it and every line the filter read came out empty.
  void allowedCharacters_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("filter");
    QTest::addColumn<QString>("warning");

    // The warning names its reason in parentheses. The rows add that reason together with the
    // closing parenthesis.
    const QString prefix = QStringLiteral("Please, enter Allowed Characters (");
    QTest::newRow("a reversed range") << "0-9z-a" << true
                                      << prefix + "the range \"z-a\" is reversed and allows nothing)";
    // In C++ source this is a-z followed by one backslash. Nothing comes after the backslash, so
    // there is no character for it to escape.
    QTest::newRow("an escape cut off") << "a-z\\" << true << prefix + "the backslash at its end escapes nothing)";
    // Here the cut-off escape stands where the upper end of a range belongs, so the warning is
    // about the range and not the backslash. Compare the plain "a-" further down, where the minus
    // is an ordinary character.
    QTest::newRow("a range cut off") << "a-\\" << true << prefix + "the range \"a-\\\" is cut off at its end)";
    // The same kind of pattern that is refused in the first row passes here, because it is not
    // judged while the filter is off.
    QTest::newRow("a reversed range while the filter is off") << "z-a" << false << QString();
    QTest::newRow("a final minus is a character of its own") << "a-" << true << QString();
    QTest::newRow("the default pattern") << Q(std::string(dunmarrow::kDefaultAllowedChars)) << true << QString();
  }

  void allowedCharacters() {
    QFETCH(QString, typed);
    QFETCH(bool, filter);
    QFETCH(QString, warning);

    TNDJSettingsForm form;
    SetTypicalValues(form);
    // The filter is set as a property before Execute(), which carries it into CheckBox2, so the
    // dialog opens with the box in the row's state.
    form.SetSkipBadChars(filter);
    bool stayedOpen = false;
    const bool accepted = ExecuteWith(form, [&](TNDJSettingsForm& f) {
      f.Edit6()->setText(typed);
      QTest::mouseClick(f.OKButton(), Qt::LeftButton);
      stayedOpen = f.isVisible();
    });
    if (warning.isEmpty()) {
      QVERIFY(accepted);
      QVERIFY(FBoxes.empty());
      QCOMPARE(Q(form.AllowedChars()), typed);
    } else {
      QVERIFY(stayedOpen);
      QVERIFY(!accepted);
      QCOMPARE(FBoxes.size(), std::size_t{1});
      QCOMPARE(FBoxes[0].Kind, TMessageKind::mkWarning);
      QCOMPARE(Q(FBoxes[0].Title), QStringLiteral("Settings"));
      QCOMPARE(Q(FBoxes[0].Text), warning);
      // SetTypicalValues put the default pattern in, so still finding it shows that the refused
      // one was not stored.
      QCOMPARE(form.AllowedChars(), std::string(dunmarrow::kDefaultAllowedChars));
    }
  }

  // Two values are wrong at once: the custom folder is on but empty, and the number of open files
  // is 0. The first OK click must warn about the folder alone, the second about the open files,
  // and the third must close the dialog.
  void onlyTheFirstFailingCheckWarns() {
    TNDJSettingsForm form;
    SetTypicalValues(form);
    ExecuteWith(form, [&](TNDJSettingsForm& f) {
      QTest::mouseClick(f.CheckBox1(), Qt::LeftButton);
      TypeInto(f.Edit5(), "");
      TypeInto(f.Edit8(), "0");
      QTest::mouseClick(f.OKButton(), Qt::LeftButton);
      // These checks run inside the callback because the dialog has to stay open from one OK click
      // to the next. FBoxes grows by one per refused click.
      QCOMPARE(FBoxes.size(), std::size_t{1});
      QCOMPARE(Q(FBoxes[0].Text), kTempDirWarning);
      // Mending the first value brings the next check forward, and so on to acceptance.
      TypeInto(f.Edit5(), "/tmp");
      QTest::mouseClick(f.OKButton(), Qt::LeftButton);
      QCOMPARE(FBoxes.size(), std::size_t{2});
      QCOMPARE(Q(FBoxes[1].Text), kOpenFilesWarning);
      TypeInto(f.Edit8(), "5");
      QTest::mouseClick(f.OKButton(), Qt::LeftButton);
      QVERIFY(!f.isVisible());
    });
    QCOMPARE(form.CustomTempDir(), true);
    QCOMPARE(form.TempDirectory(), std::string("/tmp"));
    QCOMPARE(form.MaxOpenFiles(), 5);
  }

  void defaultButtons_data() {
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QString>("editName");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("confirm");
    const QString pattern = Q(std::string(dunmarrow::kDefaultAllowedChars));
    // Three buttons with two endings give six rows. The ending is part of the row name so that the
    // names stay distinct.
    for (const bool confirm : {false, true}) {
      const char* how = confirm ? "then OK takes it" : "then Cancel forgets it";
      QTest::addRow("preview lines go back to 1000, %s", how) << "DefaultButton4"
                                                              << "Edit4"
                                                              << "1000" << confirm;
      QTest::addRow("allowed characters go back to the default pattern, %s", how) << "DefaultButton6"
                                                                                  << "Edit6" << pattern << confirm;
      QTest::addRow("open files go back to 100, %s", how) << "DefaultButton8"
                                                          << "Edit8"
                                                          << "100" << confirm;
    }
  }

  // A default fills only the edit: Cancel keeps the old values, OK takes the default.
  void defaultButtons() {
    QFETCH(QString, buttonName);
    QFETCH(QString, editName);
    QFETCH(QString, expected);

    QFETCH(bool, confirm);

    TNDJSettingsForm form;
    // All three values are valid and differ from their defaults of 1000, the default pattern and
    // 100, so a button that did nothing or filled the wrong edit would be noticed.
    form.SetPreviewLines(50);
    form.SetAllowedChars("a-z");
    form.SetMaxOpenFiles(7);
    const bool accepted = ExecuteWith(form, [&](TNDJSettingsForm& f) {
      QTest::mouseClick(f.findChild<QPushButton*>(buttonName), Qt::LeftButton);
      QCOMPARE(f.findChild<QLineEdit*>(editName)->text(), expected);
      QTest::mouseClick(confirm ? f.OKButton() : f.CancelButton(), Qt::LeftButton);
    });
    QCOMPARE(accepted, confirm);
    QVERIFY(FBoxes.empty());
    // && binds tighter than ?:, so the default is expected only in the confirmed row of the edit
    // concerned. DefaultButton6 followed by OK, for example, must give 50, the default pattern and
    // 7.
    QCOMPARE(form.PreviewLines(), confirm && editName == "Edit4" ? 1000 : 50);
    QCOMPARE(Q(form.AllowedChars()), confirm && editName == "Edit6" ? expected : QString("a-z"));
    QCOMPARE(form.MaxOpenFiles(), confirm && editName == "Edit8" ? 100 : 7);
  }

  void keys_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("warnings");
    // 250 lies within the allowed range and 5 below its minimum of 10, so a warning is possible
    // only in the rows that type 5, and there it depends on the key.
    QTest::newRow("Enter confirms valid input") << "250" << int(Qt::Key_Return) << true << 0;
    QTest::newRow("Enter on the keypad confirms too") << "250" << int(Qt::Key_Enter) << true << 0;
    QTest::newRow("Enter runs the checks and keeps the dialog open") << "5" << int(Qt::Key_Return) << false << 1;
    QTest::newRow("Esc cancels valid input") << "250" << int(Qt::Key_Escape) << false << 0;
    QTest::newRow("Esc cancels without checking") << "5" << int(Qt::Key_Escape) << false << 0;
  }

  void keys() {
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(bool, accepted);
    QFETCH(int, warnings);

    TNDJSettingsForm form;
    SetTypicalValues(form);
    bool open = true;
    const bool result = ExecuteWith(form, [&](TNDJSettingsForm& f) {
      TypeInto(f.Edit4(), typed);
      QTest::keyClick(f.Edit4(), Qt::Key(key));
      open = f.isVisible();
    });
    QCOMPARE(result, accepted);
    // The dialog stays open only when Enter was refused: not accepted and one warning gives true.
    // The Esc rows are not accepted either, but have no warnings, so they expect a closed dialog.
    QCOMPARE(open, !accepted && warnings > 0);
    QCOMPARE(int(FBoxes.size()), warnings);
    QCOMPARE(form.PreviewLines(), accepted ? typed.toInt() : 1000);
  }

  // Every property reaches its control, and OK brings every control back.
  void executeCopiesAllValuesBothWays() {
    TNDJSettingsForm form;
    form.SetPreviewLines(321);
    form.SetCustomTempDir(true);
    // The space and the ü show that the path reaches the edit undamaged through its conversion
    // from UTF-8.
    form.SetTempDirectory("/srv/tmp dir/ü");
    form.SetSkipBadChars(true);
    // This is a backslash followed by the letter t, two characters and not a tab. The edit must
    // show them as written, without resolving the escape.
    form.SetAllowedChars("a-z\\t");
    form.SetMaxOpenFiles(42);
    QVERIFY(ExecuteWith(form, [&](TNDJSettingsForm& f) {
      QCOMPARE(f.Edit4()->text(), QStringLiteral("321"));
      QVERIFY(f.CheckBox1()->isChecked());
      QCOMPARE(f.Edit5()->text(), QStringLiteral("/srv/tmp dir/ü"));
      QVERIFY(f.CheckBox2()->isChecked());
      QCOMPARE(f.Edit6()->text(), QStringLiteral("a-z\\t"));
      QCOMPARE(f.Edit8()->text(), QStringLiteral("42"));
      TypeInto(f.Edit4(), "4321");
      // The custom folder has to be off by the time OK is clicked, or the empty folder typed next
      // would be refused and the dialog would stay open.
      QTest::mouseClick(f.CheckBox1(), Qt::LeftButton);
      TypeInto(f.Edit5(), "");
      QTest::mouseClick(f.CheckBox2(), Qt::LeftButton);
      TypeInto(f.Edit6(), "0-9");
      // Blanks around the number are tolerated: " 9 " is stored as 9.
      TypeInto(f.Edit8(), " 9 ");
      QTest::mouseClick(f.OKButton(), Qt::LeftButton);
    }));
    QCOMPARE(form.PreviewLines(), 4321);
    QCOMPARE(form.CustomTempDir(), false);
    QCOMPARE(form.TempDirectory(), std::string());
    QCOMPARE(form.SkipBadChars(), false);
    QCOMPARE(form.AllowedChars(), std::string("0-9"));
    QCOMPARE(form.MaxOpenFiles(), 9);
  }

  // The same form is executed twice, and its controls live on in between. The second Execute()
  // must therefore fill them from the properties again instead of showing what was typed before
  // Cancel.
  void cancelledEditsDoNotSurviveToTheNextExecute() {
    TNDJSettingsForm form;
    SetTypicalValues(form);
    form.SetTempDirectory("/kept");
    QVERIFY(!ExecuteWith(form, [&](TNDJSettingsForm& f) {
      TypeInto(f.Edit5(), "/typed");
      QTest::mouseClick(f.CheckBox2(), Qt::LeftButton);
      TypeInto(f.Edit4(), "77");
      QTest::mouseClick(f.CancelButton(), Qt::LeftButton);
    }));
    QVERIFY(ExecuteWith(form, [&](TNDJSettingsForm& f) {
      QCOMPARE(f.Edit5()->text(), QStringLiteral("/kept"));
      QVERIFY(!f.CheckBox2()->isChecked());
      QCOMPARE(f.Edit4()->text(), QStringLiteral("1000"));
      // OK writes the controls back untouched, so text left over from the cancelled run would also
      // show up in the properties compared below.
      QTest::mouseClick(f.OKButton(), Qt::LeftButton);
    }));
    QCOMPARE(form.TempDirectory(), std::string("/kept"));
    QCOMPARE(form.PreviewLines(), 1000);
  }

  void accessibleNamesAndTabOrder() {
    TNDJSettingsForm form;
    SetTypicalValues(form);
    ExecuteWith(form, [&](TNDJSettingsForm& f) {
      // An edit has no caption of its own to announce, so a screen reader depends on the name
      // checked here.
      const std::vector<std::pair<QWidget*, QString>> names = {{f.Edit4(), "Max. Preview Lines"},
                                                               {f.Edit5(), "Temp Directory"},
                                                               {f.Edit6(), "Allowed Characters"},
                                                               {f.Edit7(), "Example"},
                                                               {f.Edit8(), "Max. Open Files"},
                                                               {f.CheckBox1(), "Custom Temp Directory:"},
                                                               {f.OKButton(), "OK"},
                                                               {f.CancelButton(), "Cancel"}};
      for (const auto& [widget, name] : names) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->text(QAccessible::Name), name);
      }

      // Twelve stops, with the first one repeated at the end to show that Tab comes round again.
      // The read-only Edit7 is a stop too, and Edit5 is reached although the custom folder is off.
      const QStringList expected = {"Edit4",    "DefaultButton4", "CheckBox1",      "Edit5", "CheckBox2",
                                    "Edit6",    "Edit7",          "DefaultButton6", "Edit8", "DefaultButton8",
                                    "OKButton", "CancelButton",   "Edit4"};
      f.activateWindow();
      f.Edit4()->setFocus();
      // Activation and focus arrive through the event loop, so the check is retried for a while.
      // Sending Tab before that would start from the wrong widget.
      QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.Edit4()));
      QStringList visited = {QApplication::focusWidget()->objectName()};
      for (int i = 1; i < expected.size(); ++i) {
        // The key goes to whichever widget has the focus at that moment, so the list records the
        // path Tab really takes.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
      }
      QCOMPARE(visited, expected);

      // Fixed size: the layout pins the frame to its size hint.
      QCOMPARE(f.minimumSize(), f.maximumSize());
      // The example pattern has to fit the edit without scrolling, so its width in the edit's own
      // font is the lower bound.
      QVERIFY(f.Edit7()->width() >= f.Edit7()->fontMetrics().horizontalAdvance(f.Edit7()->text()));
    });
  }
};

// Supplies main() with a QApplication. The .moc file is included below because the Q_OBJECT class
// is defined in this .cpp and not in a header.
QTEST_MAIN(TNDJSettingsFormTest)
#include "NDJSettingsForm_test.moc"
