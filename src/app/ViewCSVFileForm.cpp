/*
 * Shows a delimited text file in a modal window whose table asks for its rows on demand. Execute
 * only prepares the state and enters the modal loop; the show event does the first load. After
 * that the refresh button, the header check box, the file dialog and the row limit all lead to
 * ShowPreview, which empties the table and fills it from FPreview. The check box reloads only
 * while its handler is attached, and that happens after the first load. FPreview must stay in step
 * with the table, because every painted row is read from it.
 */
#include "app/ViewCSVFileForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>

#include "toolkit/Accessible.h"
#include "toolkit/FileDialogs.h"
#include "toolkit/FormatText.h"
#include "toolkit/LinkLabel.h"
#include "toolkit/ListViewEx.h"
#include "toolkit/MultiInputBox.h"
#include "toolkit/QtText.h"

namespace dunmarrow {

namespace {

constexpr const char* kOpenFilter = "CSV files (*.csv)|*.csv|Text files (*.txt)|*.txt|All files (*.*)|*.*";
constexpr const char* kMaxRowsName = "Max. View Rows";
// The window's client size at the font height it was laid out for.
constexpr int kClientWidth = 811;
constexpr int kClientHeight = 559;
constexpr int kBorderWidth = 8;
constexpr double kDesignFontHeight = 13.0;

// Holds back the painting of a widget for a batch of changes, on every exit path.
class TUpdatesPaused {
 public:
  // Remembers the earlier state, so a widget whose updates were already off is still off after the
  // pause.
  explicit TUpdatesPaused(QWidget* widget) : FWidget(widget), FWasEnabled(widget->updatesEnabled()) {
    FWidget->setUpdatesEnabled(false);
  }
  ~TUpdatesPaused() { FWidget->setUpdatesEnabled(FWasEnabled); }
  TUpdatesPaused(const TUpdatesPaused&) = delete;
  TUpdatesPaused& operator=(const TUpdatesPaused&) = delete;

 private:
  QWidget* FWidget;
  bool FWasEnabled;
};

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  return button;
}

QLabel* NewLabel(QWidget* parent, const char* name, const QString& caption) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

}  // namespace

TViewCSVFileForm::TViewCSVFileForm(QWidget* parent) : TVForm(parent) { FormCreate(); }

// Builds the controls once, from the constructor. Each has a Qt parent, which deletes it, so the
// raw member pointers need no cleanup.
void TViewCSVFileForm::FormCreate() {
  setObjectName(QStringLiteral("ViewCSVFileForm"));
  setWindowTitle(QStringLiteral("View File"));
  setSizeGripEnabled(true);

  FSourceViewPanel = new QWidget(this);
  FSourceViewPanel->setObjectName(QStringLiteral("SourceViewPanel"));
  FSourceView = new TListViewEx(FSourceViewPanel);
  FSourceView->setObjectName(QStringLiteral("SourceView"));
  FSourceView->setAccessibleName(QStringLiteral("File contents"));
  FSourceView->setSelectionMode(QAbstractItemView::SingleSelection);
  // The table stores no row texts of its own here; it calls back for each item it needs, and
  // FPreview must still hold the lines at that time.
  FSourceView->SetOnData([this](TListViewEx* sender, TListItem& item) { SourceViewData(sender, item); });
  auto* panelLayout = new QVBoxLayout(FSourceViewPanel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->addWidget(FSourceView);

  FPanel2 = new QWidget(this);
  FPanel2->setObjectName(QStringLiteral("Panel2"));
  FRefreshSourceViewButton = NewButton(FPanel2, "RefreshSourceViewButton", QStringLiteral("Refresh"));
  FNoHeaderCheckBox = new QCheckBox(QStringLiteral("No Header"), FPanel2);
  FNoHeaderCheckBox->setObjectName(QStringLiteral("NoHeaderCheckBox"));
  FOpenFileButton = NewButton(FPanel2, "OpenFileButton", QStringLiteral("Open File..."));
  FLabel1 = NewLabel(FPanel2, "Label1", QStringLiteral("Rows:"));
  FRowsLabel = NewLabel(FPanel2, "RowsLabel", QStringLiteral("0"));
  FLabel1->setBuddy(FRowsLabel);
  ExposeLabelText(FRowsLabel);
  // Room for a large count, so the controls to the right do not move as it changes.
  FRowsLabel->setMinimumWidth(FRowsLabel->fontMetrics().horizontalAdvance(QStringLiteral("00000000+")));
  FMaxRowsTitleLabel = NewLabel(FPanel2, "MaxRowsTitleLabel", QStringLiteral("Max. View Rows:"));
  auto* maxRowsLink = new TLinkLabel(QString(), FPanel2);
  connect(maxRowsLink, &TLinkLabel::Clicked, this, [this] { MaxRowsLabelClick(); });
  FMaxRowsLabel = maxRowsLink;
  FMaxRowsLabel->setObjectName(QStringLiteral("MaxRowsLabel"));
  FMaxRowsLabel->setText(QStringLiteral("0"));
  FMaxRowsLabel->setAccessibleName(QLatin1String(kMaxRowsName));
  FMaxRowsLabel->setAccessibleDescription(
      QStringLiteral("The row limit; click, or press Enter or Space, to change it"));
  FMaxRowsTitleLabel->setBuddy(FMaxRowsLabel);
  FCloseButton = NewButton(FPanel2, "CloseButton", QStringLiteral("Close"));

  const int gap = fontMetrics().averageCharWidth();
  auto* bottom = new QHBoxLayout(FPanel2);
  bottom->setContentsMargins(0, gap, 0, 0);
  bottom->addWidget(FRefreshSourceViewButton);
  bottom->addSpacing(gap * 3);
  bottom->addWidget(FNoHeaderCheckBox);
  bottom->addWidget(FOpenFileButton);
  bottom->addSpacing(gap * 3);
  bottom->addWidget(FLabel1);
  bottom->addWidget(FRowsLabel);
  bottom->addSpacing(gap * 2);
  bottom->addWidget(FMaxRowsTitleLabel);
  bottom->addWidget(FMaxRowsLabel);
  bottom->addStretch(1);
  bottom->addWidget(FCloseButton);

  auto* main = new QVBoxLayout(this);
  // The margins are fixed in pixels, while the gaps in the bottom row follow the font's average
  // character width.
  main->setContentsMargins(kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth);
  main->setSpacing(0);
  main->addWidget(FSourceViewPanel, 1);
  main->addWidget(FPanel2);

  QWidget::setTabOrder(FSourceView, FRefreshSourceViewButton);
  QWidget::setTabOrder(FRefreshSourceViewButton, FNoHeaderCheckBox);
  QWidget::setTabOrder(FNoHeaderCheckBox, FOpenFileButton);
  QWidget::setTabOrder(FOpenFileButton, FMaxRowsLabel);
  QWidget::setTabOrder(FMaxRowsLabel, FCloseButton);

  connect(FRefreshSourceViewButton, &QPushButton::clicked, this, [this] { RefreshSourceViewButtonClick(); });
  connect(FOpenFileButton, &QPushButton::clicked, this, [this] { OpenFileButtonClick(); });
  connect(FCloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });

  // The design size, grown with the font so the table keeps its share of the window.
  const double scale = std::max(1.0, fontMetrics().height() / kDesignFontHeight);
  // A font 26 pixels high gives scale 2 and a window of 1622 by 1118. A font of 13 pixels or less
  // keeps 811 by 559, since the scale never falls below 1.
  resize(static_cast<int>(kClientWidth * scale), static_cast<int>(kClientHeight * scale));
}

void TViewCSVFileForm::Execute(const std::string& title, const std::string& fileName, bool noHeader) {
  FTitle = title;
  FPreviewFileName = fileName;
  // Must come before setChecked: a changed state emits toggled, and an attached handler would load
  // the file here and then again when the window shows.
  DetachNoHeaderHandler();
  FNoHeaderCheckBox->setChecked(noHeader);
  setWindowTitle(ToQ(fileName + " - " + title));
  FRowsLabel->setText(QStringLiteral("0"));
  FMaxRowsLabel->setText(QString::number(FPreviewMaxLines));
  CenterOnScreen();
  // Blocks until the window closes. The labels set above are what stands there until showEvent
  // loads the file and replaces the row count.
  exec();
}

void TViewCSVFileForm::showEvent(QShowEvent* event) {
  TVForm::showEvent(event);
  // A window restored from minimised gets a spontaneous show; only a real showing loads.
  if (event->spontaneous()) return;
  ShowPreview(FPreviewFileName, FNoHeaderCheckBox->isChecked());
  // Attached after the load, so from here on a click on the box reloads. A second real showing
  // without Execute finds the handler in place and adds none.
  AttachNoHeaderHandler();
}

void TViewCSVFileForm::AttachNoHeaderHandler() {
  // A second connection would make each toggle reload the file twice.
  if (FNoHeaderConnection) return;
  FNoHeaderConnection = connect(FNoHeaderCheckBox, &QCheckBox::toggled, this, [this] { NoHeaderCheckBoxClick(); });
}

void TViewCSVFileForm::DetachNoHeaderHandler() {
  if (!FNoHeaderConnection) return;
  disconnect(FNoHeaderConnection);
  // Resetting the handle makes the test in AttachNoHeaderHandler false, so the next showing can
  // connect again.
  FNoHeaderConnection = QMetaObject::Connection();
}

void TViewCSVFileForm::RefreshSourceViewButtonClick() { ShowPreview(FPreviewFileName, FNoHeaderCheckBox->isChecked()); }

void TViewCSVFileForm::NoHeaderCheckBoxClick() {
  // Goes through the button instead of calling ShowPreview, so a disabled refresh button also
  // holds back this reload.
  if (FRefreshSourceViewButton->isEnabled()) FRefreshSourceViewButton->click();
}

void TViewCSVFileForm::OpenFileButtonClick() {
  TFileDialogOptions options;
  options.Kind = TFileDialogKind::fdOpen;
  options.Filter = QLatin1String(kOpenFilter);
  options.FilterIndex = 1;
  options.FileName = ToQ(FPreviewFileName);
  options.MustExist = true;
  const QString chosen = ExecuteFileDialog(this, options);
  // An empty result means no file was chosen; the current file and its table stay as they are.
  if (chosen.isEmpty()) return;
  FPreviewFileName = FromQ(chosen);
  ShowPreview(FPreviewFileName, FNoHeaderCheckBox->isChecked());
}

void TViewCSVFileForm::MaxRowsLabelClick() {
  // The dialog works on a copy, accepting 1 up to the largest 32-bit integer. When it returns
  // false the limit, its label and the table are left untouched.
  std::int32_t value = FPreviewMaxLines;
  if (!TMultiInputBox::NumInputBox(this, QLatin1String(kMaxRowsName),
                                   ToQ(FormatText("Please, enter %s", {kMaxRowsName})), value, 1,
                                   std::numeric_limits<std::int32_t>::max()))
    return;
  FPreviewMaxLines = value;
  FMaxRowsLabel->setText(QString::number(FPreviewMaxLines));
  ShowPreview(FPreviewFileName, FNoHeaderCheckBox->isChecked());
}

void TViewCSVFileForm::CloseButtonClick() { close(); }

void TViewCSVFileForm::SourceViewData(TListViewEx* /*sender*/, TListItem& item) { FPreview.RowData(item); }

void TViewCSVFileForm::ShowPreview(const std::string& fileName, bool noHeader) {
  // Lives to the end of the function, so the emptied table is not painted between the clearing and
  // the new columns or status.
  const TUpdatesPaused paused(FSourceView);
  // The table drops its rows before FPreview drops its lines. In the opposite order the table
  // could ask SourceViewData for a row that is already gone.
  FSourceView->InvalidateListView(0);
  FSourceView->ClearColumns();
  FPreview.Clear();
  const int clientWidth = FSourceView->contentsRect().width();
  if (LoadPreview(fileName, noHeader))
    FPreview.ShowColumns(*FSourceView);
  else
    TFilePreview::ShowStatus(*FSourceView, clientWidth);
}

bool TViewCSVFileForm::LoadPreview(const std::string& fileName, bool noHeader) {
  // Recorded before the load and kept even if it fails, so PreviewHeader tells what was asked for,
  // not whether a header line was found.
  FPreviewHeader = !noHeader;
  const bool ok = FPreview.Load(fileName, FPreviewMaxLines, FPreviewHeader, font());
  // Runs on failure too, so the label does not go on showing the previous file's count.
  FRowsLabel->setText(ToQ(FPreview.RowsText()));
  return ok;
}

// Builds a separate vector of copies, which the caller may keep while a later load refills the
// preview's own list.
std::vector<std::string> TViewCSVFileForm::PreviewColumns() const {
  const TStringList& names = FPreview.ColumnNames();
  std::vector<std::string> columns;
  columns.reserve(static_cast<std::size_t>(names.Count()));
  for (int c = 0; c < names.Count(); ++c) columns.push_back(names.Strings(c));
  return columns;
}

void TCSVFilePreview::ResetParser() { FCSVParser.Clear(true); }

void TCSVFilePreview::ParseLine(std::string_view line, bool header) {
  // The first line with a delimiter fixes the delimiter for the file.
  FCSVParser.ParseLine(line, true);
  // Starts at the number of columns already known, so a line adds only those beyond it. With two
  // columns known and a data line of four fields, it adds "Column 3" and "Column 4"; a line with
  // fewer fields adds nothing.
  for (int c = ColumnNames().Count(); c < FCSVParser.ColumnCount(); ++c)
    AddColumn(header ? FCSVParser.GetColumnValue(c) : "Column " + std::to_string(c + 1));
}

// Answers for the line FCSVParser parsed last, so ParseLine or AddCells must have run on the
// wanted line first.
std::string_view TCSVFilePreview::ColumnText(int column) const { return FCSVParser.ColumnText(column); }

void TCSVFilePreview::AddCells(std::string_view line, std::vector<std::string>& cells) {
  // The delimiter found while loading stays in force for every row.
  FCSVParser.ParseLine(line, false);
  // The count comes from the parser after this line, not from the table's column list, so the
  // number of cells may differ from the number of columns.
  const int count = FCSVParser.ColumnCount();
  cells.reserve(static_cast<std::size_t>(count));
  for (int c = 0; c < count; ++c) cells.emplace_back(FCSVParser.ColumnText(c));
}

}  // namespace dunmarrow
