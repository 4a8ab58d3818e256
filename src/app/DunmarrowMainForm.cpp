// The main window: layout, creation and destruction, and its simple buttons. The
// preview, the run and the settings file have files of their own.
#include "app/DunmarrowMainForm.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ColumnSelectPanel.h"
#include "app/NDJSettingsForm.h"
#include "app/ViewCSVFileForm.h"
#include "engine/JobOptions.h"
#include "engine/SourceList.h"
#include "settings/AppSettings.h"
#include "textio/CharFilter.h"
#include "toolkit/AboutTexts.h"
#include "toolkit/Accessible.h"
#include "toolkit/FileDialogs.h"
#include "toolkit/ListViewEx.h"
#include "toolkit/ListViewHelpers.h"
#include "toolkit/Progress.h"
#include "toolkit/QtText.h"

namespace dunmarrow {

namespace {

// NDJSON first, compressed forms included (a source is recognised by its first bytes).
constexpr const char* kSourceFilter =
    "NDJSON files|*.ndjson;*.jsonl;*.ndj;*.json;*.ndjson.gz;*.jsonl.gz;*.ndj.gz;*.json.gz;"
    "*.ndjson.zst;*.jsonl.zst;*.ndj.zst;*.json.zst|JSON files (*.json)|*.json;*.json.gz;*.json.zst|"
    "Text files (*.txt)|*.txt|All files (*.*)|*.*";
// The order is fixed by OutputButtonClick, which selects an entry by its number counted from 1: 2
// is the CSV filter, 3 the workbook filter. An entry added in front of these shifts both numbers.
constexpr const char* kOutputFilter =
    "Text files (*.txt)|*.txt|CSV files (*.csv)|*.csv|Excel workbook (*.xlsx)|*.xlsx|All files (*.*)|*.*";
// The tool tip of an output control that shapes CSV text only, while the output is a
// workbook.
constexpr const char* kCsvOnlyTip = "Shapes CSV text only: an Excel workbook (.xlsx) keeps each value's type";

// Qt dialogs press an auto-default button when Enter is typed in another control. Turning that off
// keeps Enter in a file name or the record path from setting off a button such as the file
// chooser.
QPushButton* NewButton(const QString& caption, const char* name, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  return button;
}

QCheckBox* NewCheckBox(const QString& caption, const char* name, QWidget* parent) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

QLabel* NewLabel(const QString& caption, const char* name, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

// The controls come first because FormCreate hands many of them to the progress tracker, reads the
// output name in UpdateControls and ends by loading the settings.
TDunmarrowMainForm::TDunmarrowMainForm(QWidget* parent) : TVForm(parent) {
  CreateControls();
  FormCreate();
}

TDunmarrowMainForm::~TDunmarrowMainForm() {
  // The window normally closes only when idle; a run still active here (the program
  // is being torn down) is stopped, and its blocking calls into this thread are served
  // while waiting for it.
  if (FRun) FRun->StopAndWait();
  // Dropped before the wait and not after it, so that a handler which runs while the discovery is
  // being stopped already finds the flag cleared.
  FDiscoveryPending = false;
  if (FDiscoveryRun) FDiscoveryRun->StopAndWait();
  // Comes after both runs have been stopped. The controls still exist for SaveSettings here, since
  // child widgets are deleted later, by the base class destructor.
  FormDestroy();
}

// Builds the window on one grid of three columns: labels, a stretching middle and the right-hand
// part. Rows 0 to 2 hold the source, its hint row and the output, rows 3 and 4 the options, and
// row 5 the preview beside the select panel. Signals are connected at the very end, when the
// widgets their handlers touch exist and filling the lists can no longer set off a handler.
void TDunmarrowMainForm::CreateControls() {
  setWindowTitle(QStringLiteral("Dunmarrow"));
  setWindowFlags(Qt::Window);
  setSizeGripEnabled(true);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);
  auto* grid = new QGridLayout();
  outer->addLayout(grid);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(6);
  grid->setColumnStretch(1, 1);

  // Top region: the two files and the output options.
  auto* sourceLabel = NewLabel(tr("Source File:"), "SourceLabel", this);
  FSourceEdit = new QLineEdit(this);
  FSourceEdit->setObjectName(QStringLiteral("SourceEdit"));
  sourceLabel->setBuddy(FSourceEdit);
  // The accessible names are plain literals while most captions go through tr(), so a translated
  // window keeps the same names for a screen reader or a test that looks controls up by them.
  FSourceEdit->setAccessibleName(QStringLiteral("Source File"));
  FSourceButton = NewButton(QStringLiteral("..."), "SourceButton", this);
  FSourceButton->setAccessibleName(QStringLiteral("Choose Source File"));
  FSourceButton->setFixedWidth(FSourceButton->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 20);
  auto* sourceRow = new QHBoxLayout();
  sourceRow->addWidget(FSourceEdit, 1);
  sourceRow->addWidget(FSourceButton);
  grid->addWidget(sourceLabel, 0, 0);
  grid->addLayout(sourceRow, 0, 1, 1, 2);
  auto* hint = NewLabel(tr("Newline delimited JSON file, or JSON records."), "SourceHintLabel", this);
  // How the source is read: decided from its first bytes, or as chosen; and the member
  // of a top-level object that holds the records.
  auto* sourceFormatLabel = NewLabel(tr("Source format:"), "SourceFormatLabel", this);
  FSourceFormatComboBox = new QComboBox(this);
  FSourceFormatComboBox->setObjectName(QStringLiteral("SourceFormatComboBox"));
  FSourceFormatComboBox->addItems({tr("Auto"), QStringLiteral("NDJSON"), QStringLiteral("JSON")});
  sourceFormatLabel->setBuddy(FSourceFormatComboBox);
  FSourceFormatComboBox->setAccessibleName(QStringLiteral("Source format"));
  auto* recordPathLabel = NewLabel(tr("Record path:"), "RecordPathLabel", this);
  FRecordPathEdit = new QLineEdit(this);
  FRecordPathEdit->setObjectName(QStringLiteral("RecordPathEdit"));
  FRecordPathEdit->setPlaceholderText(tr("e.g. data.items"));
  recordPathLabel->setBuddy(FRecordPathEdit);
  FRecordPathEdit->setAccessibleName(QStringLiteral("Record path"));
  auto* hintRow = new QHBoxLayout();
  hintRow->addWidget(hint, 1);
  hintRow->addWidget(sourceFormatLabel);
  hintRow->addWidget(FSourceFormatComboBox);
  hintRow->addSpacing(8);
  hintRow->addWidget(recordPathLabel);
  hintRow->addWidget(FRecordPathEdit);
  grid->addLayout(hintRow, 1, 1, 1, 2);

  auto* outputLabel = NewLabel(tr("Output File:"), "OutputLabel", this);
  FOutputEdit = new QLineEdit(this);
  FOutputEdit->setObjectName(QStringLiteral("OutputEdit"));
  outputLabel->setBuddy(FOutputEdit);
  FOutputEdit->setAccessibleName(QStringLiteral("Output File"));
  FOutputButton = NewButton(QStringLiteral("..."), "OutputButton", this);
  FOutputButton->setAccessibleName(QStringLiteral("Choose Output File"));
  // setFixedWidth resizes the source button at once, so its width() is already right here although
  // no layout has run yet. Both file buttons end up equally wide.
  FOutputButton->setFixedWidth(FSourceButton->width());
  auto* outputRow = new QHBoxLayout();
  outputRow->addWidget(FOutputEdit, 1);
  outputRow->addWidget(FOutputButton);
  grid->addWidget(outputLabel, 2, 0);
  grid->addLayout(outputRow, 2, 1, 1, 2);

  FQuoteColumnsCheckBox = NewCheckBox(tr("Out Quoted Columns"), "QuoteColumnsCheckBox", this);
  FOutHeaderCheckBox = NewCheckBox(tr("Out Header"), "OutHeaderCheckBox", this);
  auto* formatLabel = NewLabel(tr("Format:"), "Label9", this);
  FOutFileFormatComboBox = new QComboBox(this);
  FOutFileFormatComboBox->setObjectName(QStringLiteral("OutFileFormatComboBox"));
  // ApplyOutputPreset selects by position: 0 is without a byte order mark, 1 with it. A new
  // encoding belongs after these two, or the presets choose the wrong entry.
  FOutFileFormatComboBox->addItems({QStringLiteral("UTF-8"), QStringLiteral("UTF-8 BOM")});
  formatLabel->setBuddy(FOutFileFormatComboBox);
  FOutFileFormatComboBox->setAccessibleName(QStringLiteral("Format"));
  auto* delimiterLabel = NewLabel(tr("Delimiter:"), "DelimiterLabel", this);
  FColumnDelimiterComboBox = new QComboBox(this);
  FColumnDelimiterComboBox->setObjectName(QStringLiteral("ColumnDelimiterComboBox"));
  // In the order of kOutputDelimiters.
  FColumnDelimiterComboBox->addItems({tr("Comma  ,"), tr("Semicolon  ;"), tr("Vertical Bar  |"), tr("Tab")});
  delimiterLabel->setBuddy(FColumnDelimiterComboBox);
  FColumnDelimiterComboBox->setAccessibleName(QStringLiteral("Delimiter"));
  FViewOutputFileButton = NewButton(tr("View Output File..."), "ViewOutputFileButton", this);

  FOutUpperCaseCheckBox = NewCheckBox(tr("Uppercase Output"), "OutUpperCaseCheckBox", this);
  FOutLowerCaseCheckBox = NewCheckBox(tr("Lowercase Output"), "OutLowerCaseCheckBox", this);
  auto* endingsLabel = NewLabel(tr("Line Endings:"), "Label10", this);
  FOutFileEndingsComboBox = new QComboBox(this);
  FOutFileEndingsComboBox->setObjectName(QStringLiteral("OutFileEndingsComboBox"));
  // Also selected by position in ApplyOutputPreset: 0 for Windows, 1 for Unix.
  FOutFileEndingsComboBox->addItems({QStringLiteral("Windows"), QStringLiteral("Unix")});
  endingsLabel->setBuddy(FOutFileEndingsComboBox);
  FOutFileEndingsComboBox->setAccessibleName(QStringLiteral("Line Endings"));
  auto* arraysLabel = NewLabel(tr("Arrays:"), "ArraysLabel", this);
  FArraysComboBox = new QComboBox(this);
  FArraysComboBox->setObjectName(QStringLiteral("ArraysComboBox"));
  // In the order of TStoredArrays.
  FArraysComboBox->addItems({tr("As JSON text"), tr("One column per element"), tr("One row per element of\u2026")});
  arraysLabel->setBuddy(FArraysComboBox);
  FArraysComboBox->setAccessibleName(QStringLiteral("Arrays"));
  // The array whose elements become rows, labelled as every list is: a reader names a
  // list by its label (on Linux its accessible name is the entry it shows).
  auto* unwindLabel = NewLabel(tr("Array:"), "UnwindArrayLabel", this);
  FUnwindComboBox = new QComboBox(this);
  FUnwindComboBox->setObjectName(QStringLiteral("UnwindArrayComboBox"));
  unwindLabel->setBuddy(FUnwindComboBox);
  FUnwindComboBox->setAccessibleName(QStringLiteral("Array to unwind"));
  // With this length and the policy below, the list asks for room for about 12 characters whatever
  // its entries are. Under a policy that follows the contents, a long array name would widen the
  // option columns and with them the window.
  FUnwindComboBox->setMinimumContentsLength(12);
  FUnwindComboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Has a use only while the Arrays list stands on rows per element; UpdateControls applies that
  // rule whenever the window changes between idle and running.
  FUnwindComboBox->setEnabled(false);
  FRefreshSourceViewButton = NewButton(tr("Refresh"), "RefreshSourceViewButton", this);
  FRefreshSourceViewButton->setAccessibleName(QStringLiteral("Refresh Preview"));

  // Last row, under the arrays: the formula guard, and the presets that set the options above
  // in one go.
  FSafeFormulasCheckBox = NewCheckBox(tr("Protect against spreadsheet formulas"), "SafeFormulasCheckBox", this);
  FSafeFormulasCheckBox->setToolTip(
      tr("Text values, header names and lines written whole that start with = + - @, a tab or a carriage "
         "return are written with a leading ' so that a spreadsheet shows them as text. Numbers are never "
         "changed."));
  FPresetButton = NewButton(tr("Presets"), "PresetButton", this);
  FPresetButton->setAccessibleName(QStringLiteral("Output Presets"));
  FPresetButton->setToolTip(tr("Set the output options for a spreadsheet or for Unix tools"));
  auto* presetMenu = new QMenu(FPresetButton);
  presetMenu->setObjectName(QStringLiteral("PresetMenu"));
  // In the order of kOutputPresets.
  const QString presetCaptions[] = {tr("For Spreadsheets (UTF-8 BOM, Windows, quoted, protected)"),
                                    tr("For Unix Tools (UTF-8, Unix, quoted where needed, not protected)")};
  // The loop runs over the preset table and takes the caption at the same position, so a preset
  // added to the table needs a caption added to the array above, in the same place.
  for (std::size_t i = 0; i < std::size(kOutputPresets); ++i) {
    QAction* action = presetMenu->addAction(presetCaptions[i]);
    action->setObjectName(QStringLiteral("PresetAction_") + ToQ(std::string(kOutputPresets[i].name)));
    // Each action captures its own pointer by value. Capturing the loop variable by reference
    // would leave the handler with a dead index once this function has returned.
    const TOutputPreset* preset = &kOutputPresets[i];
    connect(action, &QAction::triggered, this, [this, preset] { ApplyOutputPreset(*preset); });
  }
  FPresetButton->setMenu(presetMenu);
  // A reader's ShowMenu returns at once; the menu opens after it.
  ExposeMenuButton(FPresetButton);

  // The two option rows share their columns, so the check boxes and lists line up.
  auto* options = new QGridLayout();
  options->setContentsMargins(0, 0, 0, 0);
  options->addWidget(FQuoteColumnsCheckBox, 0, 0);
  options->addWidget(FOutHeaderCheckBox, 0, 1);
  options->addWidget(formatLabel, 0, 2);
  options->addWidget(FOutFileFormatComboBox, 0, 3);
  options->addWidget(delimiterLabel, 0, 4);
  options->addWidget(FColumnDelimiterComboBox, 0, 5);
  options->addWidget(FOutUpperCaseCheckBox, 1, 0);
  options->addWidget(FOutLowerCaseCheckBox, 1, 1);
  options->addWidget(endingsLabel, 1, 2);
  options->addWidget(FOutFileEndingsComboBox, 1, 3);
  // Refresh ends the second row under the delimiter, so the new list costs the window no
  // width.
  options->addWidget(FRefreshSourceViewButton, 1, 4, 1, 2, Qt::AlignRight);
  options->addWidget(arraysLabel, 2, 2);
  options->addWidget(FArraysComboBox, 2, 3);
  options->addWidget(unwindLabel, 2, 4);
  options->addWidget(FUnwindComboBox, 2, 5);
  options->addWidget(FSafeFormulasCheckBox, 3, 0, 1, 2);
  options->addWidget(FPresetButton, 3, 2, 1, 2, Qt::AlignLeft);
  // Column 6 stays empty and takes the spare width, so columns 0 to 5 keep their natural size and
  // stay together at the left when the window grows.
  options->setColumnStretch(6, 1);
  // The options cover rows 3 and 4 of the outer grid, so the View Output File button beside them,
  // in row 3 alone, stays near the top of the block and is not centred over its whole height.
  grid->addLayout(options, 3, 1, 2, 1);
  grid->addWidget(FViewOutputFileButton, 3, 2, Qt::AlignRight);

  // Preview region.
  auto* previewPanel = new QVBoxLayout();
  FSourceView = new TListViewEx(this);
  FSourceView->setObjectName(QStringLiteral("SourceView"));
  FSourceView->setAccessibleName(QStringLiteral("Source Preview"));
  previewPanel->addWidget(FSourceView, 1);
  auto* rowsBar = new QHBoxLayout();
  auto* rowsTitle = NewLabel(tr("Rows:"), "Label1", this);
  FRowsLabel = NewLabel(QStringLiteral("0"), "RowsLabel", this);
  FRowsLabel->setAccessibleDescription(QStringLiteral("Rows"));
  ExposeLabelText(FRowsLabel);
  // Keeps the row limit and the check box to the right in place while the count grows, as long as
  // its digits fit into these 80 pixels.
  FRowsLabel->setMinimumWidth(80);
  auto* maxTitle = NewLabel(tr("Max. View Rows:"), "MaxRowsTitleLabel", this);
  FMaxRowsLabel = new TLinkLabel(QStringLiteral("0"), this);
  FMaxRowsLabel->setObjectName(QStringLiteral("MaxRowsLabel"));
  FMaxRowsLabel->setAccessibleName(QStringLiteral("Max. View Rows"));
  maxTitle->setBuddy(FMaxRowsLabel);
  rowsBar->addWidget(rowsTitle);
  rowsBar->addWidget(FRowsLabel);
  rowsBar->addSpacing(12);
  rowsBar->addWidget(maxTitle);
  rowsBar->addWidget(FMaxRowsLabel);
  // Beside the row limit, which otherwise also bounds the lines the columns come from.
  FDiscoverAllCheckBox = NewCheckBox(tr("Discover columns from the whole file"), "DiscoverAllCheckBox", this);
  rowsBar->addSpacing(12);
  rowsBar->addWidget(FDiscoverAllCheckBox);
  rowsBar->addStretch(1);
  previewPanel->addLayout(rowsBar);
  grid->addLayout(previewPanel, 5, 0, 1, 2);
  // The one row with a stretch factor: extra window height goes to the preview and the select
  // panel, not to the rows of options above.
  grid->setRowStretch(5, 1);

  // Select panel: the column pages, the run panel, the maker's block.
  auto* selectWidget = new QWidget(this);
  selectWidget->setObjectName(QStringLiteral("SelectPanel"));
  auto* select = new QVBoxLayout(selectWidget);
  select->setContentsMargins(0, 0, 0, 0);
  FSelectPageControl = new QTabWidget(selectWidget);
  FSelectPageControl->setObjectName(QStringLiteral("SelectPageControl"));
  FSelectPageControl->setAccessibleName(QStringLiteral("Columns"));
  FSelectPageControl->setDocumentMode(true);
  // Both pages are created without a parent; addTab below hands them to the tab widget, which
  // deletes them. Until then nothing owns them. The page for all columns gets no controls of its
  // own here.
  FSelectAllTabSheet = new QWidget();
  FSelectAllTabSheet->setObjectName(QStringLiteral("SelectAllTabSheet"));
  FSelectColumnsTabSheet = new QWidget();
  FSelectColumnsTabSheet->setObjectName(QStringLiteral("SelectColumnsTabSheet"));
  auto* sheet = new QVBoxLayout(FSelectColumnsTabSheet);
  sheet->setContentsMargins(2, 3, 2, 2);
  FColumnPanel = new TColumnSelectPanel(FSelectColumnsTabSheet);
  FColumnPanel->setObjectName(QStringLiteral("ColumnPanel"));
  sheet->addWidget(FColumnPanel);
  // The tabs must be added before the panel's width is set below, which is taken from the size the
  // tab bar asks for. A bar 300 pixels wide gives a panel of 300 + 8 = 308; one of 240 would give
  // 248, so the lower bound of 275 applies.
  FSelectPageControl->addTab(FSelectAllTabSheet, tr("Select All Columns"));
  FSelectPageControl->addTab(FSelectColumnsTabSheet, tr("Select Custom Columns"));
  FSelectPageControl->setMinimumHeight(289);
  // Both page captions stay readable: the panel widens when the font needs it.
  selectWidget->setFixedWidth(std::max(275, FSelectPageControl->tabBar()->sizeHint().width() + 8));
  select->addWidget(FSelectPageControl, 1);

  auto* runButtons = new QHBoxLayout();
  FStartButton = NewButton(tr("Start"), "StartButton", selectWidget);
  FBreakButton = NewButton(tr("Stop"), "BreakButton", selectWidget);
  FEditSettingsButton = NewButton(tr("Settings..."), "EditSettingsButton", selectWidget);
  for (QPushButton* b : {FStartButton, FBreakButton, FEditSettingsButton}) {
    b->setMinimumHeight(33);
    runButtons->addWidget(b);
  }
  select->addLayout(runButtons);

  auto* center = new QGridLayout();
  FTotalProgressBar = new QProgressBar(selectWidget);
  FTotalProgressBar->setObjectName(QStringLiteral("TotalProgressBar"));
  FTotalProgressBar->setAccessibleName(QStringLiteral("Progress"));
  // The percentage is shown by FProgressLabel beside the bar, so the bar's own text would repeat
  // it.
  FTotalProgressBar->setTextVisible(false);
  FProgressLabel = NewLabel(QStringLiteral("0 %"), "ProgressLabel", selectWidget);
  FElapsedTitleLabel = NewLabel(tr("Elapsed:"), "ElapsedTitleLabel", selectWidget);
  FElapsedLabel = NewLabel(QStringLiteral("0:00:00"), "ElapsedLabel", selectWidget);
  FElapsedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FElapsedLabel->setAccessibleDescription(QStringLiteral("Elapsed"));
  FProcessedTitleLabel = NewLabel(tr("Processed:"), "ProcessedTitleLabel", selectWidget);
  FProcessedLabel = NewLabel(QStringLiteral("0"), "ProcessedLabel", selectWidget);
  FProcessedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FProcessedLabel->setAccessibleDescription(QStringLiteral("Processed"));
  FProgressLabel->setAccessibleDescription(QStringLiteral("Percent Done"));
  // The three values can be marked and copied; their title labels cannot.
  for (QLabel* l : {FProgressLabel, FElapsedLabel, FProcessedLabel})
    l->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  // The bar has a row of its own beside a percent label as wide as "100 %" from the
  // start, so neither the percent text nor a growing processed count changes its width.
  auto* barRow = new QHBoxLayout();
  barRow->addWidget(FTotalProgressBar, 1);
  FProgressLabel->setFixedWidth(FProgressLabel->fontMetrics().horizontalAdvance(QStringLiteral("100 %")) + 6);
  barRow->addWidget(FProgressLabel);
  select->addLayout(barRow);
  center->addWidget(FElapsedTitleLabel, 0, 0);
  center->addWidget(FElapsedLabel, 0, 1);
  center->addWidget(FProcessedTitleLabel, 1, 0);
  center->addWidget(FProcessedLabel, 1, 1);
  center->setColumnStretch(2, 1);
  select->addLayout(center);

  auto* statusBevel = new QFrame(selectWidget);
  statusBevel->setObjectName(QStringLiteral("StatusBevel"));
  statusBevel->setFrameShape(QFrame::StyledPanel);
  statusBevel->setFrameShadow(QFrame::Sunken);
  auto* statusLayout = new QHBoxLayout(statusBevel);
  statusLayout->setContentsMargins(6, 3, 6, 3);
  FStatusLabel = NewLabel(tr("Status"), "StatusLabel", statusBevel);
  FStatusLabel->setAccessibleDescription(QStringLiteral("Status"));
  // An explicit minimum takes the place of the one a label derives from its text. A long status,
  // such as one with a file name, is then cut off at the edge of the panel, whose width is fixed,
  // and does not push the layout wider.
  FStatusLabel->setMinimumWidth(10);
  FStatusLabel->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  statusLayout->addWidget(FStatusLabel);
  select->addWidget(statusBevel);

  // This label and the edition label stay empty until FormCreate fills in their texts.
  FCopyrightLabel = NewLabel(QString(), "CopyrightLabel", selectWidget);
  FLabel15 = new TLinkLabel(tr("Quorvane Software"), selectWidget);
  FLabel15->setObjectName(QStringLiteral("Label15"));
  FLabel15->setAccessibleName(QStringLiteral("Quorvane Software web page"));
  QFont makerFont = FLabel15->font();  // the maker's name is blue, not underlined
  makerFont.setUnderline(false);
  FLabel15->setFont(makerFont);
  FEditionLabel = NewLabel(QString(), "EditionLabel", selectWidget);
  FCloseButton = NewButton(tr("Close"), "CloseButton", selectWidget);
  FCloseButton->setMinimumHeight(33);
  select->addWidget(FCopyrightLabel, 0, Qt::AlignHCenter);
  select->addWidget(FLabel15, 0, Qt::AlignHCenter);
  select->addWidget(FEditionLabel, 0, Qt::AlignHCenter);
  select->addWidget(FCloseButton, 0, Qt::AlignHCenter);
  grid->addWidget(selectWidget, 5, 2);

  // Tab order: files, options, preview, column pages, run panel, Close.
  QWidget* order[] = {FSourceEdit,
                      FSourceButton,
                      FSourceFormatComboBox,
                      FRecordPathEdit,
                      FOutputEdit,
                      FOutputButton,
                      FQuoteColumnsCheckBox,
                      FOutHeaderCheckBox,
                      FOutFileFormatComboBox,
                      FColumnDelimiterComboBox,
                      FViewOutputFileButton,
                      FOutUpperCaseCheckBox,
                      FOutLowerCaseCheckBox,
                      FOutFileEndingsComboBox,
                      FRefreshSourceViewButton,
                      FArraysComboBox,
                      FUnwindComboBox,
                      FSafeFormulasCheckBox,
                      FPresetButton,
                      FSourceView,
                      FMaxRowsLabel,
                      FDiscoverAllCheckBox,
                      FSelectPageControl,
                      FColumnPanel,
                      FStartButton,
                      FBreakButton,
                      FEditSettingsButton,
                      FLabel15,
                      FCloseButton};
  // Each call puts one control right behind its predecessor, so the pairs have to be linked from
  // front to back: i = 1 places the source button after the source edit, i = 2 the source format
  // list after that button. A new control needs an entry in the array, or its place in the order
  // follows from when it was created.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  resize(1060, 699);

  connect(FCloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });
  connect(FSourceButton, &QPushButton::clicked, this, [this] { SourceButtonClick(); });
  // A name typed in replaces several sources chosen before.
  connect(FSourceEdit, &QLineEdit::textEdited, this, [this] { FSourceFiles.clear(); });
  connect(FOutputButton, &QPushButton::clicked, this, [this] { OutputButtonClick(); });
  connect(FViewOutputFileButton, &QPushButton::clicked, this, [this] { ViewOutputFileButtonClick(); });
  // A workbook output greys out the controls that shape CSV text, keeping their values.
  connect(FOutputEdit, &QLineEdit::textChanged, this, [this] { UpdateCsvOnlyControls(FOutputEdit->isEnabled()); });
  connect(FEditSettingsButton, &QPushButton::clicked, this, [this] { EditSettingsButtonClick(); });
  connect(FRefreshSourceViewButton, &QPushButton::clicked, this, [this] { RefreshSourceViewButtonClick(); });
  // Another reading of the source shows other rows.
  connect(FSourceFormatComboBox, &QComboBox::activated, this, [this] { RefreshSourceView(PreviewSourceName()); });
  // editingFinished also comes when the focus merely leaves the field. The modified flag tells
  // whether the user has typed since the last refresh, so tabbing through the field does not read
  // the source again.
  connect(FRecordPathEdit, &QLineEdit::editingFinished, this, [this] {
    if (FRecordPathEdit->isModified()) RefreshSourceView(PreviewSourceName());
    // Without the reset the next loss of focus would count as another edit and load the same
    // preview once more.
    FRecordPathEdit->setModified(false);
  });
  connect(FLabel15, &TLinkLabel::Clicked, this, [this] { Label15Click(); });
  connect(FMaxRowsLabel, &TLinkLabel::Clicked, this, [this] { MaxRowsLabelClick(); });
  // clicked, like activated on the two lists below, is emitted for an act of the user and not when
  // code calls setChecked or setCurrentIndex. Code that sets these controls therefore has to do
  // the follow-up work itself.
  connect(FDiscoverAllCheckBox, &QCheckBox::clicked, this, [this] { DiscoverAllCheckBoxClick(); });
  connect(FArraysComboBox, &QComboBox::activated, this, [this] { ArraysChanged(); });
  connect(FUnwindComboBox, &QComboBox::activated, this, [this] { ArraysChanged(); });
  // The list asks for a row's contents through this callback, so SourceViewData answers from what
  // the form holds at that moment.
  FSourceView->SetOnData([this](TListViewEx* sender, TListItem& item) { SourceViewData(sender, item); });
  FSourceView->SetOnSelectItem([this](TListViewEx* sender, int item, bool selected) {
    ListViewSelectItem(sender, FSourceSelectedItemIndex, item, selected);
  });
}

// Sets up the parts behind the controls, in the order of their dependencies: the tracker first,
// then the job and the runs that use its state, then the defaults, and the saved settings last. An
// exception is reported and the window stays, with the members after the failing step still unset;
// this is why the destructor and closeEvent test FRun before they use it.
void TDunmarrowMainForm::FormCreate() {
  try {
    setWindowTitle(windowTitle() + QStringLiteral(" ") + QString::fromLatin1(kProductVersion));
    // The pointer size in bits: 8 bytes give 64, 4 bytes give 32.
    FEditionLabel->setText(ToQ(FormatEdition(static_cast<int>(sizeof(void*) * 8))));
    FCopyrightLabel->setText(ToQ(FormatCopyright(2016, "")));

    FProgress = std::make_unique<TProgress>();
    FProgress->SetUpdatePeriod(1000);
    FProgress->SetOnStart([this](TProgress&) { OnStartProcess(); });
    FProgress->SetProgressBar(FTotalProgressBar);
    FProgress->SetBreakButton(FBreakButton);
    FProgress->SetStartButton(FStartButton);
    FProgress->SetProgressLabel(FProgressLabel);
    FProgress->SetElapsedLabel(FElapsedLabel);
    FProgress->SetElapsedTitleLabel(FElapsedTitleLabel);
    FProgress->SetProcessedLabel(FProcessedLabel);
    FProgress->SetProcessedTitleLabel(FProcessedTitleLabel);
    FProgress->SetStatusLabel(FStatusLabel);
    // The handler gets the flag by reference, so it can refuse a start, for instance when the
    // input is not usable.
    FProgress->SetBeforeStart([this](TProgress&, bool& allow) { OnBeforeStartProcess(allow); });
    FProgress->SetAfterStop([this](TProgress&) { OnStopProcess(); });

    SetPreviewMaxLines(kDefaultPreviewLines);

    // The list holds a single action here, the conversion itself. It has to be checked, because a
    // run skips unchecked actions and would end without having done anything. The move hands the
    // action to the list, and the local pointer is empty afterwards.
    auto action = std::make_unique<TNDJAction>();
    action->SetChecked(true);
    action->ActionTypes().CheckActionType(TNDJActionType::atConvertToCSV, true);
    FActions.AddAction(std::move(action));
    FUtils = std::make_unique<TNDJUtils>(FProgress->State());
    // The run keeps references to the tracker, the job and the action list and copies none of
    // them. These objects must stay the same ones for as long as the run exists, so FUtils may be
    // changed but not replaced by a new object.
    FRun = std::make_unique<TConversionRun>(*FProgress, *FUtils, FActions);
    // Ended is emitted on the window thread, so OnEndThread may touch the controls directly.
    connect(FRun.get(), &TConversionRun::Ended, this, [this] { OnEndThread(); });
    FDiscoveryRun = std::make_unique<TColumnDiscoveryRun>(FProgress->State());
    connect(FDiscoveryRun.get(), &TColumnDiscoveryRun::Ended, this, [this] { ColumnDiscoveryEnded(); });

    // Defaults, in place before LoadSettings at the end of this function, so the members have
    // defined values even if loading fails.
    FCustomTempDir = false;
    FTempDirectory.clear();
    FSkipBadChars = false;
    FAllowedChars = std::string(kDefaultAllowedChars);
    FSourceSelectedItemIndex = -1;

    SetOnFileDropped([this](QLineEdit* edit, const std::string& fileName) { FileDropped(edit, fileName); });
    EnableDroppingFile(FSourceEdit);
    EnableDroppingFile(FOutputEdit);

    FSelectPageControl->setCurrentWidget(FSelectAllTabSheet);
    // Brings the controls into their idle state once before the settings are loaded, including the
    // controls that depend on the output name and on the choice for arrays.
    UpdateControls(false);

    LoadSettings();
  } catch (const std::exception& error) {
    ReportError(error);
  }
}

void TDunmarrowMainForm::FormShow() { RefreshSourceView(PreviewSourceName()); }

void TDunmarrowMainForm::showEvent(QShowEvent* event) {
  TVForm::showEvent(event);
  // Spontaneous events come from the window system, as when a minimised window is restored. FShown
  // leaves out later shows by the program too, so the first preview is loaded once.
  if (FShown || event->spontaneous()) return;
  FShown = true;
  // The first preview loads once the window is on screen, so its widths and the
  // table's client width are the real ones.
  QMetaObject::invokeMethod(
      this, [this] { FormShow(); }, Qt::QueuedConnection);
}

void TDunmarrowMainForm::closeEvent(QCloseEvent* event) {
  // FormCloseQuery: the window stays while a run or a discovery of columns is active.
  if ((FRun && FRun->Active()) || DiscoveryActive()) {
    event->ignore();
    return;
  }
  TVForm::closeEvent(event);
}

void TDunmarrowMainForm::keyPressEvent(QKeyEvent* event) {
  // A main window does not close on Esc.
  if (event->key() == Qt::Key_Escape) {
    // The base class is not called for this key, so its own handling of Esc, which could close the
    // window past the check in closeEvent, does not come into play.
    event->ignore();
    return;
  }
  TVForm::keyPressEvent(event);
}

// Saves the settings at most once, however often it is called: the flag is set before the attempt,
// so a failed save is not repeated either. The exception is caught here because the destructor
// calls this function, and one that left a destructor would end the program.
void TDunmarrowMainForm::FormDestroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  try {
    SaveSettings();
  } catch (const std::exception& error) {
    ReportError(error);
  }
}

void TDunmarrowMainForm::ReportError(const std::exception& error) {
  // The message is passed as an argument and not as the format, so a percent sign in it, as a file
  // name may contain, is shown as it stands.
  ErrorMessage(windowTitle().toStdString(), "%s", {error.what()});
}

// close() goes through closeEvent, so the button is refused during a run just as the window's own
// close box is.
void TDunmarrowMainForm::CloseButtonClick() { close(); }

// Going through the list form also drops several sources chosen before.
void TDunmarrowMainForm::SetSourceFileName(const std::string& fileName) { SetSourceFileNames({fileName}); }

// Keeps two forms of the source apart. With fewer than two names FSourceFiles is empty and the
// edit holds the name itself; with more, FSourceFiles holds the full names and the edit shows a
// summary that is no usable path. For /data/a.ndjson and /data/b.ndjson the edit reads "2 files:
// a.ndjson; b.ndjson". Code that needs the names must ask SourceFileNames and not read the edit.
void TDunmarrowMainForm::SetSourceFileNames(const std::vector<std::string>& fileNames) {
  if (fileNames.size() < 2) {
    FSourceFiles.clear();
    FSourceEdit->setText(fileNames.empty() ? QString() : ToQ(fileNames.front()));
    return;
  }
  // Stays valid when the edit's text is set below: the handler that clears the list listens to
  // textEdited, which reports typing by the user and not setText.
  FSourceFiles = fileNames;
  std::string shown = std::to_string(fileNames.size()) + " files: ";
  for (std::size_t i = 0; i < fileNames.size(); ++i) {
    const std::string& name = fileNames[i];
    // The part after the last slash is shown; a name without a slash is shown whole.
    const std::size_t slash = name.find_last_of('/');
    shown += (i > 0 ? "; " : "") + (slash == std::string::npos ? name : name.substr(slash + 1));
  }
  FSourceEdit->setText(ToQ(shown));
  // setText leaves the cursor at the end, so a long summary would show its last file names and
  // hide the count at its start.
  FSourceEdit->setCursorPosition(0);
}

// The result has at least one element, which is an empty string when the edit is empty.
// PreviewSourceName relies on this when it takes the front without a check.
std::vector<std::string> TDunmarrowMainForm::SourceFileNames() const {
  if (FSourceFiles.size() > 1) return FSourceFiles;
  return {FromQ(FSourceEdit->text())};
}

std::string TDunmarrowMainForm::PreviewSourceName() const { return SourceFileNames().front(); }

void TDunmarrowMainForm::SourceButtonClick() {
  TFileDialogOptions options;
  options.Filter = QString::fromLatin1(kSourceFilter);
  options.FileName = ToQ(PreviewSourceName());
  const QStringList chosen = ExecuteFilesDialog(this, options);
  // A cancelled dialog gives an empty list, and the present sources stay as they are.
  if (chosen.isEmpty()) return;
  std::vector<std::string> names;
  for (const QString& name : chosen) names.push_back(FromQ(name));
  SetSourceFileNames(names);
  RefreshSourceView(PreviewSourceName());
}

void TDunmarrowMainForm::OutputButtonClick() {
  TFileDialogOptions options;
  options.Kind = TFileDialogKind::fdSave;
  options.Filter = QString::fromLatin1(kOutputFilter);
  // The workbook's filter for a workbook output, else the CSV one.
  const bool workbook = OutputTypeOfName(FOutputEdit->text().toStdString()) == TOutputType::otWorkbook;
  // Positions in kOutputFilter counted from 1. With out.xlsx in the edit the dialog opens on
  // filter 3 and adds .xlsx to a name typed without an extension; with out.csv, out.txt or an
  // empty edit it is filter 2 and .csv.
  options.FilterIndex = workbook ? 3 : 2;
  options.DefaultExt = workbook ? QStringLiteral(".xlsx") : QStringLiteral(".csv");
  options.FileName = FOutputEdit->text();
  options.ConfirmOverwrite = true;
  const QString chosen = ExecuteFileDialog(this, options);
  if (chosen.isEmpty()) return;
  // Setting the text emits textChanged, which in turn greys out or frees the controls for CSV
  // text.
  FOutputEdit->setText(chosen);
}

// Creates the viewer at its first use and returns the same one from then on. The main window is
// its parent and deletes it. NDJSettingsForm works the same way.
TViewCSVFileForm* TDunmarrowMainForm::ViewCSVFileForm() {
  if (FViewCSVFileForm == nullptr) FViewCSVFileForm = new TViewCSVFileForm(this);
  return FViewCSVFileForm;
}

TNDJSettingsForm* TDunmarrowMainForm::NDJSettingsForm() {
  if (FNDJSettingsForm == nullptr) FNDJSettingsForm = new TNDJSettingsForm(this);
  return FNDJSettingsForm;
}

void TDunmarrowMainForm::ViewOutputFileButtonClick() {
  // A workbook opens in the desktop's application for it.
  const QString output = FOutputEdit->text();
  if (OutputTypeOfName(output.toStdString()) == TOutputType::otWorkbook) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(output));
    return;
  }
  TViewCSVFileForm* viewer = ViewCSVFileForm();
  // The viewer is kept between calls, so the limit and the filter are handed over each time;
  // otherwise it would go on with those of its last use.
  viewer->SetPreviewMaxLines(FPreviewMaxLines);
  viewer->SetCharFilter(FUtils->ReadOptions().charFilter);
  // The last argument is the reverse of the check box: it is true when the output is written
  // without a header line.
  viewer->Execute("Output File", FOutputEdit->text().toStdString(), !FOutHeaderCheckBox->isChecked());
}

// The dialog works on copies: it is filled from the present values each time, and they are taken
// back after it was accepted. A cancelled dialog leaves the window and the job untouched.
void TDunmarrowMainForm::EditSettingsButtonClick() {
  TNDJSettingsForm* dialog = NDJSettingsForm();
  dialog->SetPreviewLines(FPreviewMaxLines);
  dialog->SetCustomTempDir(FCustomTempDir);
  dialog->SetTempDirectory(FTempDirectory);
  dialog->SetSkipBadChars(FSkipBadChars);
  dialog->SetAllowedChars(FAllowedChars);
  dialog->SetMaxOpenFiles(FUtils->MaxOpenFiles());
  if (!dialog->Execute()) return;
  SetPreviewMaxLines(dialog->PreviewLines());
  FCustomTempDir = dialog->CustomTempDir();
  FTempDirectory = dialog->TempDirectory();
  FSkipBadChars = dialog->SkipBadChars();
  FAllowedChars = dialog->AllowedChars();
  // Has to follow the two assignments above, since the filter is built from FSkipBadChars and
  // FAllowedChars.
  ApplyCharFilter();
  FUtils->SetMaxOpenFiles(dialog->MaxOpenFiles());
  // Column discovery reads as many lines as the preview shows, so a new limit has to reach the job
  // as well.
  FUtils->ReadOptions().discoverLines = FPreviewMaxLines;
}

// A null pointer stands for no filtering. With filtering on, each call makes a new constant filter
// and does not alter the old one, so a reader that still shares the old filter keeps it unchanged
// to its end.
void TDunmarrowMainForm::ApplyCharFilter() {
  // One filter for all the window reads: the previews, the column discovery and the runs.
  FUtils->ReadOptions().charFilter = FSkipBadChars ? std::make_shared<const TCharFilter>(FAllowedChars) : nullptr;
}

void TDunmarrowMainForm::Label15Click() { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kMakerUrl))); }

// Called once for each file of a drop. The first one finds FDroppedSources empty, loads the
// preview and queues a single SourcesDropped; the others are merely added. Dropping a, b and c
// thus previews a at once and makes one queued call, which finds all three names. A drop on the
// output edit needs nothing here.
void TDunmarrowMainForm::FileDropped(QLineEdit* edit, const std::string& fileName) {
  if (edit != FSourceEdit) return;
  // One file shows at once, as always; the drop's other files, or a folder, become the
  // sources once the drop is over.
  if (FDroppedSources.empty()) {
    FSourceFiles.clear();
    RefreshSourceView(fileName);
    QMetaObject::invokeMethod(
        this, [this] { SourcesDropped(); }, Qt::QueuedConnection);
  }
  FDroppedSources.push_back(fileName);
}

void TDunmarrowMainForm::SourcesDropped() {
  const std::vector<std::string> dropped = std::move(FDroppedSources);
  // A moved-from vector has no guaranteed contents. FileDropped takes an empty list as the sign of
  // a new drop, so it is emptied explicitly, and before the expansion, which may fail and return
  // early.
  FDroppedSources.clear();
  std::vector<std::string> files;
  std::string error;
  if (!ExpandSources(dropped, false, files, error)) {
    Warning(error);
    return;
  }
  // Both conditions are needed. A dropped folder that holds a single file also expands to one
  // name, but the list then differs from what was dropped, and that file has not been previewed
  // yet.
  if (files == dropped && files.size() == 1) return;  // one file, shown already
  SetSourceFileNames(files);
  RefreshSourceView(PreviewSourceName());
}

// Sets four options and leaves the delimiter, the header, the letter case and the arrays as the
// user chose them. The list positions 0 and 1 follow the order in which CreateControls adds the
// entries.
void TDunmarrowMainForm::ApplyOutputPreset(const TOutputPreset& preset) {
  FOutFileFormatComboBox->setCurrentIndex(preset.bom ? 1 : 0);
  FOutFileEndingsComboBox->setCurrentIndex(preset.unixEol ? 1 : 0);
  FQuoteColumnsCheckBox->setChecked(preset.quote);
  FSafeFormulasCheckBox->setChecked(preset.safeFormulas);
}

// Switches the window between idle and running. Locking the inputs keeps the options from changing
// under the worker. Start and Stop are not handled here, as they were given to the progress
// tracker.
void TDunmarrowMainForm::UpdateControls(bool running) {
  const bool enabled = !running;
  EnableControls(enabled, {FSourceEdit, FSourceButton, FOutputEdit, FOutputButton, FQuoteColumnsCheckBox,
                           FOutHeaderCheckBox, FOutUpperCaseCheckBox, FOutLowerCaseCheckBox, FOutFileFormatComboBox,
                           FOutFileEndingsComboBox, FColumnDelimiterComboBox, FViewOutputFileButton, FArraysComboBox,
                           FSourceFormatComboBox, FRecordPathEdit, FSafeFormulasCheckBox, FPresetButton});
  // Compares a list position with an enum value, which holds as long as the entries of the Arrays
  // list follow the order of TStoredArrays.
  FUnwindComboBox->setEnabled(enabled && FArraysComboBox->currentIndex() == static_cast<int>(TStoredArrays::saRows));
  FSelectPageControl->setEnabled(enabled);
  FColumnPanel->SetRunning(running);
  FEditSettingsButton->setEnabled(enabled);
  FCloseButton->setEnabled(enabled);
  FDiscoverAllCheckBox->setEnabled(enabled);
  // Has to come after EnableControls, which has just enabled the CSV controls without regard to
  // the output type; this call disables them again for a workbook.
  UpdateCsvOnlyControls(enabled);
}

// Expects in enabled whether the window is idle. The handler for the output edit passes the edit's
// own enabled state for this, since UpdateControls locks that edit together with the other inputs.
// A control ends up enabled when the window is idle and the output is not a workbook.
void TDunmarrowMainForm::UpdateCsvOnlyControls(bool enabled) {
  const bool workbook = OutputTypeOfName(FOutputEdit->text().toStdString()) == TOutputType::otWorkbook;
  for (QWidget* control :
       std::initializer_list<QWidget*>{FQuoteColumnsCheckBox, FOutFileFormatComboBox, FOutFileEndingsComboBox,
                                       FColumnDelimiterComboBox, FSafeFormulasCheckBox, FPresetButton}) {
    // The control's own tool tip is kept aside while the workbook's one shows.
    const char* kOwnTip = "dunmarrowOwnToolTip";
    // Saved on the first pass alone. On a later pass the control may be showing the workbook's
    // tip, and saving that would lose its own for good. A control without a tip stores an empty
    // string, which still counts as a valid property.
    if (!control->property(kOwnTip).isValid()) control->setProperty(kOwnTip, control->toolTip());
    control->setEnabled(enabled && !workbook);
    control->setToolTip(workbook ? tr(kCsvOnlyTip) : control->property(kOwnTip).toString());
  }
}

}  // namespace dunmarrow
