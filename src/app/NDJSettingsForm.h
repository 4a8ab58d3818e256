// TNDJSettingsForm: the modal "Settings" dialog for the program settings the main window
// keeps: the preview row limit, the temporary folder, the character filter and the
// open-file limit.
//
// The caller puts its values into the six properties, calls Execute and, on true, takes
// them back. The controls are refilled from the properties at every Execute, so edits
// made in a cancelled dialog are forgotten. OK accepts only valid input: it warns (one
// box, titled "Settings") at the first invalid value and keeps the dialog open with the
// input as typed. Window thread only.
//
//   form.SetPreviewLines(1000);
//   form.SetMaxOpenFiles(100);
//   if (form.Execute()) previewLines = form.PreviewLines();
#ifndef DUNMARROW_APP_NDJSETTINGSFORM_H_
#define DUNMARROW_APP_NDJSETTINGSFORM_H_

#include <string>
#include <utility>

#include "engine/Limits.h"
#include "toolkit/VForm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace dunmarrow {

class TNDJSettingsForm : public TVForm {
  Q_OBJECT

 public:
  // Builds the controls (FormCreate); the properties start as 1000 preview lines, no
  // custom temporary folder, no filter with the default pattern, and 0 open files (a
  // caller always sets that one before Execute).
  explicit TNDJSettingsForm(QWidget* parent = nullptr);

  int PreviewLines() const { return FPreviewLines; }
  void SetPreviewLines(int value) { FPreviewLines = value; }
  bool CustomTempDir() const { return FCustomTempDir; }
  void SetCustomTempDir(bool value) { FCustomTempDir = value; }
  std::string TempDirectory() const { return FTempDirectory; }
  void SetTempDirectory(std::string value) { FTempDirectory = std::move(value); }
  bool SkipBadChars() const { return FSkipBadChars; }
  void SetSkipBadChars(bool value) { FSkipBadChars = value; }
  std::string AllowedChars() const { return FAllowedChars; }
  void SetAllowedChars(std::string value) { FAllowedChars = std::move(value); }
  int MaxOpenFiles() const { return FMaxOpenFiles; }
  void SetMaxOpenFiles(int value) { FMaxOpenFiles = value; }

  // Fills the controls from the properties, shows the dialog modally and, when it closes
  // with OK, copies the controls back into the properties and returns true. Cancel, Esc
  // and the close box return false and change nothing.
  bool Execute();

  // The controls, by name (owned by the dialog).
  QLineEdit* Edit4() const { return FEdit4; }
  QLineEdit* Edit5() const { return FEdit5; }
  QLineEdit* Edit6() const { return FEdit6; }
  QLineEdit* Edit7() const { return FEdit7; }
  QLineEdit* Edit8() const { return FEdit8; }
  QCheckBox* CheckBox1() const { return FCheckBox1; }
  QCheckBox* CheckBox2() const { return FCheckBox2; }
  QPushButton* DefaultButton4() const { return FDefaultButton4; }
  QPushButton* DefaultButton6() const { return FDefaultButton6; }
  QPushButton* DefaultButton8() const { return FDefaultButton8; }
  QPushButton* OKButton() const { return FOKButton; }
  QPushButton* CancelButton() const { return FCancelButton; }
  QLabel* PreviewLinesLabel() const { return FPreviewLinesLabel; }
  QLabel* DefPreviewLinesLabel() const { return FDefPreviewLinesLabel; }

 private:
  void FormCreate();
  void DefaultButton4Click();
  void DefaultButton6Click();
  void DefaultButton8Click();
  // Checks preview lines, then the temporary folder (only while CheckBox1 is checked),
  // then the open-file limit, stopping at the first failure; accepts when all pass.
  void OKButtonClick();
  void CancelButtonClick();

  QLineEdit* FEdit4 = nullptr;
  QLineEdit* FEdit5 = nullptr;
  QLineEdit* FEdit6 = nullptr;
  QLineEdit* FEdit7 = nullptr;
  QLineEdit* FEdit8 = nullptr;
  QCheckBox* FCheckBox1 = nullptr;
  QCheckBox* FCheckBox2 = nullptr;
  QPushButton* FDefaultButton4 = nullptr;
  QPushButton* FDefaultButton6 = nullptr;
  QPushButton* FDefaultButton8 = nullptr;
  QPushButton* FOKButton = nullptr;
  QPushButton* FCancelButton = nullptr;
  QLabel* FPreviewLinesLabel = nullptr;
  QLabel* FDefPreviewLinesLabel = nullptr;

  int FPreviewLines = kDefaultPreviewLines;
  bool FCustomTempDir = false;
  std::string FTempDirectory;
  bool FSkipBadChars = false;
  std::string FAllowedChars;
  int FMaxOpenFiles = 0;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_APP_NDJSETTINGSFORM_H_
