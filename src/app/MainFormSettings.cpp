// The main window's settings file: every option, the preview's columns, the column
// selection and the program settings, read once at creation and written at every
// accepted start and at closing.
#include <array>
#include <filesystem>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include "app/ColumnSelectPanel.h"
#include "app/DunmarrowMainForm.h"
#include "containers/HashedStringList.h"
#include "settings/AppSettings.h"
#include "textio/StrUtils.h"
#include "toolkit/ControlSettings.h"

namespace dunmarrow {

namespace {

constexpr const char* kYes = "1";
constexpr const char* kNo = "0";

const char* YesNo(bool value) { return value ? kYes : kNo; }

}  // namespace

std::string TDunmarrowMainForm::GetSettingsFileName(bool forLoad) { return dunmarrow::GetSettingsFileName(forLoad); }

void TDunmarrowMainForm::LoadSettings() {
  const std::string fileName = GetSettingsFileName(true);
  std::error_code ec;
  if (fileName.empty() || !std::filesystem::exists(fileName, ec)) return;
  TVHashedStringList list(kSettingsListBuckets);
  list.LoadFromFile(fileName);
  LoadOptions(list);
  SetPreviewMaxLines(StrToIntDef(list.Values("PreviewMaxLines"), 1000));
  FCustomTempDir = list.Values("CustomTempDir") == kYes;
  FTempDirectory = list.Values("TempDirectory");
  FSkipBadChars = list.Values("SkipBadChars") == kYes;
  if (list.IndexOfName("AllowedChars") >= 0) FAllowedChars = list.Values("AllowedChars");
  ApplyCharFilter();
  FUtils->SetMaxOpenFiles(StrToIntDef(list.Values("MaxOpenFiles"), 100));
  FUtils->SetPreviewLines(FPreviewMaxLines);
}

void TDunmarrowMainForm::SaveSettings() {
  const std::string fileName = GetSettingsFileName(false);
  if (fileName.empty()) return;
  TVHashedStringList list(kSettingsListBuckets);
  SaveOptions(list);
  list.SetValues("PreviewMaxLines", std::to_string(FPreviewMaxLines));
  list.SetValues("CustomTempDir", YesNo(FCustomTempDir));
  list.SetValues("TempDirectory", FTempDirectory);
  list.SetValues("SkipBadChars", YesNo(FSkipBadChars));
  list.SetValues("AllowedChars", FAllowedChars);
  list.SetValues("MaxOpenFiles", std::to_string(FUtils->MaxOpenFiles()));
  list.SaveToFile(fileName);
}

std::array<TControlItem, 7> TDunmarrowMainForm::OptionControls() const {
  return {ControlItem(FSourceEdit, "SourceFile"),
          ControlItem(FOutputEdit, "OutputFile"),
          ControlItem(FQuoteColumnsCheckBox, "QuoteColumns"),
          ControlItem(FOutHeaderCheckBox, "OutHeader"),
          ControlItem(FOutUpperCaseCheckBox, "OutUpperCase"),
          ControlItem(FOutLowerCaseCheckBox, "OutLowerCase"),
          ControlItem(FSelectPageControl, " SelectCustomColumns")};
}

void TDunmarrowMainForm::LoadOptions(const TStringList& lstIn) {
  LoadControls(lstIn, OptionControls());
  int i = IndexOfText(lstIn.Values("OutFileFormat"), {"UTF8", "UTF8BOM"});
  if (i == 0 || i == 1) FOutFileFormatComboBox->setCurrentIndex(i);
  i = IndexOfText(lstIn.Values("OutFileEndings"), {"Windows", "Unix"});
  if (i == 0 || i == 1) FOutFileEndingsComboBox->setCurrentIndex(i);
  LoadPreviewColumns(lstIn);
  FSelectColumnItems.LoadFromList(lstIn, "SelectColumns");
  UpdateSelectListBox();
}

void TDunmarrowMainForm::SaveOptions(TStringList& lstOut) {
  SaveControls(lstOut, OptionControls());
  switch (FOutFileFormatComboBox->currentIndex()) {
    case 0: lstOut.SetValues("OutFileFormat", "UTF8"); break;
    case 1: lstOut.SetValues("OutFileFormat", "UTF8BOM"); break;
    default: break;
  }
  switch (FOutFileEndingsComboBox->currentIndex()) {
    case 0: lstOut.SetValues("OutFileEndings", "Windows"); break;
    case 1: lstOut.SetValues("OutFileEndings", "Unix"); break;
    default: break;
  }
  SavePreviewColumns(lstOut);
  UpdateSelectColumnItems();
  FSelectColumnItems.SaveToList(lstOut, "SelectColumns");
}

void TDunmarrowMainForm::LoadPreviewColumns(const TStringList& lstIn) {
  const int n = StrToIntDef(lstIn.Values("PreviewColumnsN"), -1);
  if (n < 0) return;
  FPreviewColumnNames.Clear();
  FPreviewColumnWidths.Clear();
  // A damaged count cannot ask for more columns than the file has lines.
  const int count = std::min(n, lstIn.Count());
  for (int k = 1; k <= count; ++k) {
    FPreviewColumnNames.Add(lstIn.Values("PreviewColumns" + std::to_string(k)));
    FPreviewColumnWidths.Add(StrToIntDef(lstIn.Values("PreviewWidths" + std::to_string(k)), 40));
  }
}

void TDunmarrowMainForm::SavePreviewColumns(TStringList& lstOut) const {
  for (int k = 1; k <= FPreviewColumnNames.Count(); ++k) {
    lstOut.SetValues("PreviewColumns" + std::to_string(k), FPreviewColumnNames.Strings(k - 1));
    lstOut.SetValues("PreviewWidths" + std::to_string(k), std::to_string(FPreviewColumnWidths.GetValue(k - 1)));
  }
  lstOut.SetValues("PreviewColumnsN", std::to_string(FPreviewColumnNames.Count()));
}

void TDunmarrowMainForm::UpdateSelectListBox() { FColumnPanel->UpdateSelectListBox(FSelectColumnItems, FPreviewColumnNames); }

void TDunmarrowMainForm::UpdateSelectColumnItems() { FColumnPanel->UpdateSelectColumnItems(FSelectColumnItems); }

}  // namespace dunmarrow
