// The program's main window: the source and output files with the output options, a
// preview table of the source's first lines, the column selection, and the run panel
// that starts, follows and stops a conversion.
//
// The window holds the layout, the controls and their wiring; the preview is a
// TSourcePreview and the run a TConversionRun. A run goes Start -> PrepareOptions (the
// checks, on the window thread) -> the settings file is saved -> the run's worker thread
// performs the actions -> the run signals its end, on which the tracker ends and the
// controls are enabled again. While a run is active every control that feeds the job's
// options is disabled and the window refuses to close; the preview stays usable (it has
// its own parser and reader).
//
// Everything here belongs to the window thread except DoProcess, the body of the worker
// thread, which reaches the window only through blocking queued calls.
#ifndef DUNMARROW_APP_DUNMARROWMAINFORM_H_
#define DUNMARROW_APP_DUNMARROWMAINFORM_H_

#include <memory>
#include <string>
#include <vector>

#include <QLabel>

#include "app/ColumnDiscoveryRun.h"
#include "app/ConversionRun.h"
#include "app/SourcePreview.h"
#include "containers/IntList.h"
#include "containers/StringList.h"
#include "engine/Limits.h"
#include "engine/NDJSONAction.h"
#include "engine/NDJSONUtils.h"
#include "toolkit/LinkLabel.h"
#include "toolkit/VForm.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace dunmarrow {

struct TAppSettings;
struct TOutputPreset;
class TColumnSelectPanel;
class TListViewEx;
class TNDJSettingsForm;
class TProgress;
class TViewCSVFileForm;

// The product's version as the caption shows it: the build's major.minor.
inline constexpr const char* kProductVersion = DUNMARROW_PRODUCT_VERSION;
// The maker's product page, opened by the maker's label.
inline constexpr const char* kMakerUrl = "https://quorvane.example/dunmarrow.php?referer=dunmarrow";

class TDunmarrowMainForm : public TVForm {
 public:
  // Builds the window and loads the settings file (errors are reported in a message
  // box, and the window is created all the same).
  explicit TDunmarrowMainForm(QWidget* parent = nullptr);
  // Saves the settings file (unless FormDestroy already ran) and frees what it owns.
  // A run still active is stopped and waited for first.
  ~TDunmarrowMainForm() override;

  // Saves the settings; the destructor calls it once. Errors go to a message box.
  void FormDestroy();

  // The run, in the order a run meets them, carried out by the TConversionRun.
  // DoProcess runs on the worker thread; OnEndThread ends the tracker once the run has
  // signalled its end.
  void OnStartProcess();
  void OnStartThread(TNDJThread& thread);
  void OnEndThread();
  void DoProcess(TNDJThread& thread);

  // The viewer and the settings dialog: the program start hands in the ones it made;
  // otherwise they are made, as children of this window, on first use.
  void SetViewCSVFileForm(TViewCSVFileForm* form) { FViewCSVFileForm = form; }
  void SetNDJSettingsForm(TNDJSettingsForm* form) { FNDJSettingsForm = form; }
  TViewCSVFileForm* ViewCSVFileForm();
  TNDJSettingsForm* NDJSettingsForm();

  // The settings file this window reads (forLoad) and writes.
  static std::string GetSettingsFileName(bool forLoad);

  // Puts a file name into the source edit (the program's start passes its argument).
  void SetSourceFileName(const std::string& fileName);
  // Several sources (two or more; fewer: the one in the edit): the edit shows them as
  // "3 files: a.json; b.json; c.json" until it is typed in, the preview shows the first
  // records of the first with the columns of all, and a run converts them all.
  void SetSourceFileNames(const std::vector<std::string>& fileNames);
  // The sources a run reads: the several chosen, or the name in the edit.
  std::vector<std::string> SourceFileNames() const;

  // State, for the windows opened from here and for tests.
  int PreviewMaxLines() const { return FPreviewMaxLines; }
  const TStringList& PreviewColumnNames() const { return FPreviewColumnNames; }
  const TIntList& PreviewColumnWidths() const { return FPreviewColumnWidths; }
  const std::string& PreviewStatus() const { return FPreview.Status(); }
  bool PreviewEof() const { return FPreview.Eof(); }
  int PreviewLineCount() const { return FPreview.LineCount(); }
  const TNDJColumnList& SelectColumnItems() const { return FSelectColumnItems; }
  int ActiveThreads() const { return FRun ? FRun->ActiveThreads() : 0; }
  // A discovery of the whole source's columns is running or waits for the run to end.
  bool DiscoveryActive() const { return (FDiscoveryRun && FDiscoveryRun->Active()) || FDiscoveryPending; }
  const TNDJActionList& Actions() const { return FActions; }
  const std::string& ActionResult() const { return FRun->ActionResult(); }
  TNDJUtils& Utils() { return *FUtils; }
  TProgress& Progress() { return *FProgress; }
  bool CustomTempDir() const { return FCustomTempDir; }
  const std::string& TempDirectory() const { return FTempDirectory; }
  bool SkipBadChars() const { return FSkipBadChars; }
  const std::string& AllowedChars() const { return FAllowedChars; }

  // Preview.
  void SetPreviewMaxLines(int value);
  bool LoadPreview(const std::string& fileName);
  // Fills the list of arrays to unwind with those of the preview, keeping the one chosen.
  void UpdateUnwindChoices();
  void RefreshSourceView(const std::string& fileName);
  // The source the preview shows: the first of several, or the name in the edit.
  std::string PreviewSourceName() const;
  // Several sources: the preview's columns become those of all of them.
  void AddColumnsOfOtherSources();
  // After files were dropped on the source edit: several, or a folder, become the sources.
  void SourcesDropped();
  // The source format and record path the controls choose.
  TRecordFormat SourceRecordFormat() const;
  // How the preview, the whole-file discovery and the run read the source now: the
  // options on screen, the program settings and the window's character filter.
  TReadOptions SourceReadOptions() const;
  // The columns of the preview just loaded become the ones the panel offers.
  void KeepPreviewColumns();

  // Column selection, through the panel.
  void UpdateSelectListBox();
  void UpdateSelectColumnItems();

  // Settings file, through the settings model: the Save* methods copy the window into
  // it, the Load* methods copy it into the window.
  void LoadSettings();
  void SaveSettings();
  void LoadOptions(const TAppSettings& settings);
  void SaveOptions(TAppSettings& settings);
  // The "Arrays:" choice and the array to unwind, to and from the settings.
  void LoadArrays(const TAppSettings& settings);
  void SaveArrays(TAppSettings& settings) const;
  void LoadPreviewColumns(const TAppSettings& settings);
  void SavePreviewColumns(TAppSettings& settings) const;
  void SaveProgramSettings(TAppSettings& settings) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateControls();
  void FormCreate();
  void FormShow();

  // Handlers.
  void CloseButtonClick();
  void SourceButtonClick();
  void OutputButtonClick();
  void ViewOutputFileButtonClick();
  void EditSettingsButtonClick();
  void Label15Click();
  void FileDropped(QLineEdit* edit, const std::string& fileName);
  void RefreshSourceViewButtonClick();
  void MaxRowsLabelClick();
  void DiscoverAllCheckBoxClick();
  // The "Arrays:" choice or the array to unwind changed: the preview reads the source so.
  void ArraysChanged();
  void SourceViewData(TListViewEx* sender, struct TListItem& item);

  // Processing.
  void OnBeforeStartProcess(bool& allow);
  void OnStopProcess();
  // After a failed run: the failure text in an error box titled with the caption.
  void ShowRunFailure();
  bool PrepareOptions();
  void UpdateControls(bool running);
  // The columns of the whole source: with "Discover columns from the whole file" on,
  // each preview load starts a discovery of every line of `fileName` on a worker thread,
  // shown in the run panel with Stop; the column panel is rebuilt when it ends, against
  // every column of the file, or (stopped, failed) against the columns known before
  // when the preview's lines agree with them, else the preview's own.
  void StartColumnDiscovery(const std::vector<std::string>& fileNames);
  void ColumnDiscoveryEnded();
  // Makes `names` the preview's columns and rebuilds the table and the column panel.
  void ShowColumnNames(const std::vector<std::string>& names);
  // Shows what each preview column holds as the tool tip of its header and of its entry
  // in the column panel.
  void ShowColumnStats(const TColumnStats& stats);
  // Applies the character filter setting to every line reader.
  void ApplyCharFilter();
  // Enables the output controls that shape CSV text (when `enabled`, and the output is
  // no workbook); for a workbook their tool tip says why they are grey.
  void UpdateCsvOnlyControls(bool enabled);
  // Sets the output controls as `preset` asks; the user may change them afterwards.
  void ApplyOutputPreset(const TOutputPreset& preset);
  // Reports an error that escaped a step, as the program's standard error report.
  void ReportError(const std::exception& error);

  // Controls (owned by Qt's parent chain).
  QLineEdit* FSourceEdit = nullptr;
  QPushButton* FSourceButton = nullptr;
  QLineEdit* FOutputEdit = nullptr;
  QPushButton* FOutputButton = nullptr;
  QCheckBox* FQuoteColumnsCheckBox = nullptr;
  QCheckBox* FOutHeaderCheckBox = nullptr;
  QCheckBox* FOutUpperCaseCheckBox = nullptr;
  QCheckBox* FOutLowerCaseCheckBox = nullptr;
  QComboBox* FOutFileFormatComboBox = nullptr;
  QComboBox* FOutFileEndingsComboBox = nullptr;
  // The output delimiter, one entry per kOutputDelimiters, in that order.
  QComboBox* FColumnDelimiterComboBox = nullptr;
  QComboBox* FSourceFormatComboBox = nullptr;  // Auto, NDJSON, JSON
  QLineEdit* FRecordPathEdit = nullptr;
  QCheckBox* FSafeFormulasCheckBox = nullptr;
  // The tool tips ShowColumnStats gave the columns, kept for the panel's rebuilds.
  std::vector<std::string> FColumnTips;
  // Opens the menu of output presets (kOutputPresets), which set the controls above.
  QPushButton* FPresetButton = nullptr;
  QPushButton* FViewOutputFileButton = nullptr;
  // What arrays give, one entry per TStoredArrays value in order, and the array whose
  // elements become rows (enabled for that entry only).
  QComboBox* FArraysComboBox = nullptr;
  QComboBox* FUnwindComboBox = nullptr;
  QPushButton* FRefreshSourceViewButton = nullptr;
  TListViewEx* FSourceView = nullptr;
  QLabel* FRowsLabel = nullptr;
  TLinkLabel* FMaxRowsLabel = nullptr;
  QCheckBox* FDiscoverAllCheckBox = nullptr;
  QTabWidget* FSelectPageControl = nullptr;
  QWidget* FSelectAllTabSheet = nullptr;
  QWidget* FSelectColumnsTabSheet = nullptr;
  TColumnSelectPanel* FColumnPanel = nullptr;
  QPushButton* FStartButton = nullptr;
  QPushButton* FBreakButton = nullptr;
  QPushButton* FEditSettingsButton = nullptr;
  QProgressBar* FTotalProgressBar = nullptr;
  QLabel* FProgressLabel = nullptr;
  QLabel* FElapsedTitleLabel = nullptr;
  QLabel* FElapsedLabel = nullptr;
  QLabel* FProcessedTitleLabel = nullptr;
  QLabel* FProcessedLabel = nullptr;
  QLabel* FStatusLabel = nullptr;
  QLabel* FCopyrightLabel = nullptr;
  TLinkLabel* FLabel15 = nullptr;
  QLabel* FEditionLabel = nullptr;
  QPushButton* FCloseButton = nullptr;

  TViewCSVFileForm* FViewCSVFileForm = nullptr;
  TNDJSettingsForm* FNDJSettingsForm = nullptr;

  std::unique_ptr<TProgress> FProgress;
  int FPreviewMaxLines = kDefaultPreviewLines;
  // The preview's lines, names and widths as last loaded.
  TSourcePreview FPreview;
  // The columns the column panel offers and the settings file stores: those of the last
  // load that succeeded (or of the settings file). A source that cannot be read leaves
  // them, so the user's column choice waits for the file to come back.
  TStringList FPreviewColumnNames;
  TIntList FPreviewColumnWidths;
  TNDJColumnList FSelectColumnItems;
  // Several sources chosen (empty for one: the edit's text), and files dropped on the
  // source edit at once, taken when the drop is over.
  std::vector<std::string> FSourceFiles;
  std::vector<std::string> FDroppedSources;
  int FSourceSelectedItemIndex = -1;
  TNDJActionList FActions;
  std::unique_ptr<TNDJUtils> FUtils;
  // Made after the job and freed before it: a run still active is stopped first.
  std::unique_ptr<TConversionRun> FRun;
  std::unique_ptr<TColumnDiscoveryRun> FDiscoveryRun;
  bool FStartingDiscovery = false;  // the tracker's start is a discovery, not a run
  bool FDiscoveryPending = false;   // start one for FDiscoveryFiles when possible
  std::vector<std::string> FDiscoveryFiles;
  // The columns before the preview loads for a discovery, kept while one runs.
  std::vector<std::string> FNamesBeforeDiscovery;
  bool FPreviewShown = false;  // the last preview load succeeded
  bool FCustomTempDir = false;
  std::string FTempDirectory;
  bool FSkipBadChars = false;
  std::string FAllowedChars;
  bool FShown = false;
  bool FDestroyed = false;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_APP_DUNMARROWMAINFORM_H_
