// The main window's settings file: every option, the preview's columns, the column
// selection and the program settings, read once at creation and written at every
// accepted start and at closing. The file itself (its keys, defaults and order) is the
// settings model's business; the window only maps its controls onto it.
#include <iterator>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include "app/ColumnSelectPanel.h"
#include "app/DunmarrowMainForm.h"
#include "settings/AppSettings.h"
#include "settings/JobSettings.h"
#include "toolkit/QtText.h"

namespace dunmarrow {

namespace {

// Setting a QLineEdit's text moves the cursor to the end and drops its selection and undo history,
// so an edit that already shows the value is left alone.
void ShowText(QLineEdit* edit, const std::string& text) {
  const QString value = ToQ(text);
  if (edit->text() != value) edit->setText(value);
}

}  // namespace

// The dunmarrow:: prefix picks the free function of the same name. Without it the member would
// call itself without end.
std::string TDunmarrowMainForm::GetSettingsFileName(bool forLoad) { return dunmarrow::GetSettingsFileName(forLoad); }

void TDunmarrowMainForm::LoadSettings() {
  // Start from what the window holds, so that a value the file lacks stays as it is.
  TAppSettings settings;
  // Both saves must come before the file is read, since they supply the values that stand in for
  // absent keys.
  SaveOptions(settings);
  SaveProgramSettings(settings);
  // A failed load returns before any control or field is touched.
  if (!settings.LoadSettingsFile(GetSettingsFileName(true))) return;
  LoadOptions(settings);
  SetPreviewMaxLines(settings.PreviewMaxLines);
  FDiscoverAllCheckBox->setChecked(settings.DiscoverAllLines);
  FCustomTempDir = settings.CustomTempDir;
  FTempDirectory = settings.TempDirectory;
  FSkipBadChars = settings.SkipBadChars;
  FAllowedChars = settings.AllowedChars;
  // The call takes no arguments, so the filter fields above must already hold the loaded values.
  ApplyCharFilter();
  ApplyProgramSettings(settings, *FUtils);
}

// An empty file name means there is nowhere to write, and the save ends quietly. An exception from
// the write is passed on; OnBeforeStartProcess catches it and refuses the start.
void TDunmarrowMainForm::SaveSettings() {
  const std::string fileName = GetSettingsFileName(false);
  if (fileName.empty()) return;
  TAppSettings settings;
  SaveOptions(settings);
  SaveProgramSettings(settings);
  settings.SaveSettingsFile(fileName);
}

// Also feeds the preview's read options and the run's job, so a value added here reaches those as
// well as the file. The last two values are read from FUtils, not from a window field or control.
void TDunmarrowMainForm::SaveProgramSettings(TAppSettings& settings) const {
  settings.PreviewMaxLines = FPreviewMaxLines;
  settings.DiscoverAllLines = FDiscoverAllCheckBox->isChecked();
  settings.CustomTempDir = FCustomTempDir;
  settings.TempDirectory = FTempDirectory;
  settings.SkipBadChars = FSkipBadChars;
  settings.AllowedChars = FAllowedChars;
  settings.MaxOpenFiles = FUtils->MaxOpenFiles();
  settings.MaxLineSize = FUtils->ReadOptions().maxLineSize;
}

void TDunmarrowMainForm::LoadOptions(const TAppSettings& settings) {
  ShowText(FSourceEdit, settings.SourceFile);
  // The list is filled only for two or more sources. With one, it stays empty and the source edit
  // alone names the file.
  FSourceFiles.clear();
  if (settings.SourceFiles.size() > 1) SetSourceFileNames(settings.SourceFiles);
  ShowText(FOutputEdit, settings.OutputFile);
  FQuoteColumnsCheckBox->setChecked(settings.QuoteColumns);
  FOutHeaderCheckBox->setChecked(settings.OutHeader);
  FOutUpperCaseCheckBox->setChecked(settings.OutUpperCase);
  FOutLowerCaseCheckBox->setChecked(settings.OutLowerCase);
  FSafeFormulasCheckBox->setChecked(settings.SafeFormulas);
  // An index outside the pages leaves the current page: with two pages, 0 and 1 are taken, -1 and
  // 2 are not.
  if (settings.SelectCustomColumns >= 0 && settings.SelectCustomColumns < FSelectPageControl->count())
    FSelectPageControl->setCurrentIndex(settings.SelectCustomColumns);
  if (settings.OutFileFormat == 0 || settings.OutFileFormat == 1)
    FOutFileFormatComboBox->setCurrentIndex(settings.OutFileFormat);
  if (settings.OutFileEndings == 0 || settings.OutFileEndings == 1)
    FOutFileEndingsComboBox->setCurrentIndex(settings.OutFileEndings);
  // The combo box's entries must stand in the order of kOutputDelimiters, because a position in
  // one is used as the index in the other. A delimiter that is not in the table leaves the
  // selection unchanged.
  for (std::size_t i = 0; i < std::size(kOutputDelimiters); ++i)
    if (kOutputDelimiters[i] == settings.ColumnDelimiter)
      FColumnDelimiterComboBox->setCurrentIndex(static_cast<int>(i));
  LoadArrays(settings);
  // The reverse of SourceRecordFormat: 1 is NDJSON, 2 is JSON, and everything else shows as 0,
  // automatic. Change both together.
  FSourceFormatComboBox->setCurrentIndex(settings.SourceFormat == TInputFormat::ifNDJSON ? 1
                                         : settings.SourceFormat == TInputFormat::ifJSON ? 2
                                                                                         : 0);
  ShowText(FRecordPathEdit, settings.RecordPath);
  // The preview's names and the stored selection must both be in place before UpdateSelectListBox,
  // which builds the panel from the two.
  LoadPreviewColumns(settings);
  FSelectColumnItems.AssignItems(settings.SelectColumns);
  UpdateSelectListBox();
}

// Not const, unlike the other save methods, because it first brings FSelectColumnItems up to date
// from the panel.
void TDunmarrowMainForm::SaveOptions(TAppSettings& settings) {
  settings.SourceFile = PreviewSourceName();
  settings.SourceFiles = FSourceFiles;
  settings.OutputFile = FromQ(FOutputEdit->text());
  settings.QuoteColumns = FQuoteColumnsCheckBox->isChecked();
  settings.OutHeader = FOutHeaderCheckBox->isChecked();
  settings.OutUpperCase = FOutUpperCaseCheckBox->isChecked();
  settings.OutLowerCase = FOutLowerCaseCheckBox->isChecked();
  settings.SafeFormulas = FSafeFormulasCheckBox->isChecked();
  settings.SelectCustomColumns = FSelectPageControl->currentIndex();
  settings.OutFileFormat = FOutFileFormatComboBox->currentIndex();
  settings.OutFileEndings = FOutFileEndingsComboBox->currentIndex();
  const int delimiter = FColumnDelimiterComboBox->currentIndex();
  // With nothing selected the index is -1, and settings keeps the delimiter it came with.
  if (delimiter >= 0 && delimiter < static_cast<int>(std::size(kOutputDelimiters)))
    settings.ColumnDelimiter = kOutputDelimiters[delimiter];
  SaveArrays(settings);
  const TRecordFormat format = SourceRecordFormat();
  settings.SourceFormat = format.input;
  settings.RecordPath = format.recordPath;
  SavePreviewColumns(settings);
  // Without this step the checks made in the panel since the last update would be missing from the
  // copy below.
  UpdateSelectColumnItems();
  settings.SelectColumns.AssignItems(FSelectColumnItems);
}

// The enum's value is the combo box index, so the entries must follow the order of TStoredArrays.
// Only the stored array name is offered at first; UpdateUnwindChoices adds those found in the
// source once a preview loads.
void TDunmarrowMainForm::LoadArrays(const TAppSettings& settings) {
  FArraysComboBox->setCurrentIndex(static_cast<int>(settings.Arrays));
  FUnwindComboBox->clear();
  if (!settings.UnwindArray.empty()) FUnwindComboBox->addItem(ToQ(settings.UnwindArray));
  FUnwindComboBox->setEnabled(settings.Arrays == TStoredArrays::saRows);
}

// No selection (-1) is stored as saText. The array name is saved in every mode, so it outlasts a
// switch away from rows.
void TDunmarrowMainForm::SaveArrays(TAppSettings& settings) const {
  const int chosen = FArraysComboBox->currentIndex();
  settings.Arrays = chosen >= 0 ? static_cast<TStoredArrays>(chosen) : TStoredArrays::saText;
  settings.UnwindArray = FromQ(FUnwindComboBox->currentText());
}

void TDunmarrowMainForm::LoadPreviewColumns(const TAppSettings& settings) {
  FPreviewColumnNames.Clear();
  FPreviewColumnWidths.Clear();
  for (const TPreviewColumn& column : settings.PreviewColumns) {
    FPreviewColumnNames.Add(column.Name);
    FPreviewColumnWidths.Add(column.Width);
  }
}

// Widths are looked up by the index of the name, so the two lists must stay equally long and in
// the same order.
void TDunmarrowMainForm::SavePreviewColumns(TAppSettings& settings) const {
  settings.PreviewColumns.clear();
  for (int k = 0; k < FPreviewColumnNames.Count(); ++k)
    settings.PreviewColumns.push_back({FPreviewColumnNames.Strings(k), FPreviewColumnWidths.GetValue(k)});
}

// The tips are handed over again after the list is rebuilt. During a refresh they may still be
// those of the previous preview, until ShowColumnStats replaces them.
void TDunmarrowMainForm::UpdateSelectListBox() {
  FColumnPanel->UpdateSelectListBox(FSelectColumnItems, FPreviewColumnNames);
  FColumnPanel->SetColumnToolTips(FColumnTips);
}

// The opposite direction to UpdateSelectListBox: from the panel into FSelectColumnItems. It has to
// run before a rebuild of the list, or the user's latest checks are lost.
void TDunmarrowMainForm::UpdateSelectColumnItems() { FColumnPanel->UpdateSelectColumnItems(FSelectColumnItems); }

}  // namespace dunmarrow
