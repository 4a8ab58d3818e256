#include "app/ViewCSVFileForm.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "textio/LineReaderWriter.h"
#include "toolkit/Accessible.h"
#include "toolkit/FileDialogs.h"
#include "toolkit/LinkLabel.h"
#include "toolkit/ListViewEx.h"
#include "toolkit/MultiInputBox.h"
#include "toolkit/QtText.h"

namespace dunmarrow {

namespace {

constexpr const char* kFileNotExists = "File \"%s\" does not exist.";
constexpr const char* kNotRegularFile = "File \"%s\" is not a regular file.";
constexpr const char* kOpenFilter =
    "CSV files (*.csv)|*.csv|Text files (*.txt)|*.txt|All files (*.*)|*.*";
constexpr const char* kMaxRowsName = "Max. View Rows";
// Column widths in pixels: every column starts at the minimum, grows to its widest text
// plus the padding, and never beyond the maximum.
constexpr int kMinColumnWidth = 50;
constexpr int kMaxColumnWidth = 300;
constexpr int kColumnPadding = 16;
static_assert(kColumnPadding < kMinColumnWidth, "an empty text never widens a column");
// Room the "Status" column leaves for a vertical scroll bar.
constexpr int kStatusColumnMargin = 21;
// The window's client size at the font height it was laid out for.
constexpr int kClientWidth = 811;
constexpr int kClientHeight = 559;
constexpr int kBorderWidth = 8;
constexpr double kDesignFontHeight = 13.0;

// Holds back the painting of a widget for a batch of changes, on every exit path.
class TUpdatesPaused {
 public:
  explicit TUpdatesPaused(QWidget* widget)
      : FWidget(widget), FWasEnabled(widget->updatesEnabled()) {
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
  FSourceView->SetOnData(
      [this](TListViewEx* sender, TListItem& item) { SourceViewData(sender, item); });
  auto* panelLayout = new QVBoxLayout(FSourceViewPanel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->addWidget(FSourceView);

  FPanel2 = new QWidget(this);
  FPanel2->setObjectName(QStringLiteral("Panel2"));
  FRefreshSourceViewButton =
      NewButton(FPanel2, "RefreshSourceViewButton", QStringLiteral("Refresh"));
  FNoHeaderCheckBox = new QCheckBox(QStringLiteral("No Header"), FPanel2);
  FNoHeaderCheckBox->setObjectName(QStringLiteral("NoHeaderCheckBox"));
  FOpenFileButton = NewButton(FPanel2, "OpenFileButton", QStringLiteral("Open File..."));
  FLabel1 = NewLabel(FPanel2, "Label1", QStringLiteral("Rows:"));
  FRowsLabel = NewLabel(FPanel2, "RowsLabel", QStringLiteral("0"));
  FLabel1->setBuddy(FRowsLabel);
  ExposeLabelText(FRowsLabel);
  // Room for a large count, so the controls to the right do not move as it changes.
  FRowsLabel->setMinimumWidth(
      FRowsLabel->fontMetrics().horizontalAdvance(QStringLiteral("00000000+")));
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
  main->setContentsMargins(kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth);
  main->setSpacing(0);
  main->addWidget(FSourceViewPanel, 1);
  main->addWidget(FPanel2);

  QWidget::setTabOrder(FSourceView, FRefreshSourceViewButton);
  QWidget::setTabOrder(FRefreshSourceViewButton, FNoHeaderCheckBox);
  QWidget::setTabOrder(FNoHeaderCheckBox, FOpenFileButton);
  QWidget::setTabOrder(FOpenFileButton, FMaxRowsLabel);
  QWidget::setTabOrder(FMaxRowsLabel, FCloseButton);

  connect(FRefreshSourceViewButton, &QPushButton::clicked, this,
          [this] { RefreshSourceViewButtonClick(); });
  connect(FOpenFileButton, &QPushButton::clicked, this, [this] { OpenFileButtonClick(); });
  connect(FCloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });

  // The design size, grown with the font so the table keeps its share of the window.
  const double scale = std::max(1.0, fontMetrics().height() / kDesignFontHeight);
  resize(static_cast<int>(kClientWidth * scale), static_cast<int>(kClientHeight * scale));
}

void TViewCSVFileForm::Execute(const std::string& title, const std::string& fileName,
                               bool noHeader) {
  FTitle = title;
  FPreviewFileName = fileName;
  DetachNoHeaderHandler();
  FNoHeaderCheckBox->setChecked(noHeader);
  setWindowTitle(ToQ(fileName + " - " + title));
  FRowsLabel->setText(QStringLiteral("0"));
  FMaxRowsLabel->setText(QString::number(FPreviewMaxLines));
  CenterOnScreen();
  exec();
}

void TViewCSVFileForm::showEvent(QShowEvent* event) {
  TVForm::showEvent(event);
  // A window restored from minimised gets a spontaneous show; only a real showing loads.
  if (event->spontaneous()) return;
  ShowPreview(FPreviewFileName, FNoHeaderCheckBox->isChecked());
  AttachNoHeaderHandler();
}

void TViewCSVFileForm::AttachNoHeaderHandler() {
  if (FNoHeaderConnection) return;
  FNoHeaderConnection =
      connect(FNoHeaderCheckBox, &QCheckBox::toggled, this, [this] { NoHeaderCheckBoxClick(); });
}

void TViewCSVFileForm::DetachNoHeaderHandler() {
  if (!FNoHeaderConnection) return;
  disconnect(FNoHeaderConnection);
  FNoHeaderConnection = QMetaObject::Connection();
}

void TViewCSVFileForm::RefreshSourceViewButtonClick() {
  ShowPreview(FPreviewFileName, FNoHeaderCheckBox->isChecked());
}

void TViewCSVFileForm::NoHeaderCheckBoxClick() {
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
  if (chosen.isEmpty()) return;
  FPreviewFileName = FromQ(chosen);
  ShowPreview(FPreviewFileName, FNoHeaderCheckBox->isChecked());
}

void TViewCSVFileForm::MaxRowsLabelClick() {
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

void TViewCSVFileForm::SourceViewData(TListViewEx* /*sender*/, TListItem& item) {
  if (FPreviewColumns.empty()) {
    item.Caption = FPreviewStatus;
    return;
  }
  if (item.Index >= 0 && static_cast<std::size_t>(item.Index) < FPreviewLines.size()) {
    item.Caption = std::to_string(item.Index + 1);
    // The delimiter found while loading stays in force for every row.
    FCSVParser.ParseLine(FPreviewLines[static_cast<std::size_t>(item.Index)], false);
    const int count = FCSVParser.ColumnCount();
    item.SubItems.reserve(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) item.SubItems.emplace_back(FCSVParser.ColumnText(j));
    return;
  }
  item.Caption = "...";
}

void TViewCSVFileForm::ShowPreview(const std::string& fileName, bool noHeader) {
  const TUpdatesPaused paused(FSourceView);
  FSourceView->InvalidateListView(0);
  FSourceView->ClearColumns();
  FPreviewLines.clear();
  FPreviewColumns.clear();
  const int statusWidth =
      std::max(FSourceView->contentsRect().width() - kStatusColumnMargin, kMinColumnWidth);

  if (!LoadPreview(fileName, noHeader)) {
    // A read error can strike after some lines were split into columns; without their
    // names the one row shows the reason instead of the first line read.
    FPreviewColumns.clear();
    FPreviewColumnWidths.Clear();
    TIntList widths;
    widths.Add(statusWidth);
    FSourceView->AddColumns(std::vector<std::string>{"Status"}, &widths);
    FSourceView->InvalidateListView(1);
    return;
  }

  TIntList numberWidth;
  numberWidth.Add(kMinColumnWidth);
  FSourceView->AddColumns(std::vector<std::string>{"#"}, &numberWidth);
  FSourceView->AddColumns(FPreviewColumns, &FPreviewColumnWidths);
  // One more row than the lines read says that the file goes on.
  std::size_t rows = FPreviewLines.size() + (FPreviewEof ? 0 : 1);
  rows = std::min<std::size_t>(rows, static_cast<std::size_t>(std::numeric_limits<int>::max()));
  FSourceView->InvalidateListView(static_cast<int>(rows));
}

bool TViewCSVFileForm::LoadPreview(const std::string& fileName, bool noHeader) {
  FPreviewHeader = !noHeader;
  FPreviewLines.clear();
  FPreviewColumns.clear();
  FPreviewColumnWidths.Clear();
  FCSVParser.Clear(true);

  std::error_code existsError;
  if (fileName.empty() || !std::filesystem::exists(fileName, existsError)) {
    FPreviewStatus = FormatText(kFileNotExists, {fileName});
    FRowsLabel->setText(QStringLiteral("0"));
    return false;
  }
  // A pipe or a device could keep the window waiting for lines forever.
  if (IsStreamFile(fileName)) {
    FPreviewStatus = FormatText(kNotRegularFile, {fileName});
    FRowsLabel->setText(QStringLiteral("0"));
    return false;
  }
  FPreviewStatus.clear();
  FPreviewEof = false;

  bool result = true;
  try {
    TLineReader reader(fileName);
    const QFontMetrics metrics(font());
    // 64 bits: the limit may be the largest 32-bit number, and the count must still stop.
    const std::int64_t last = FPreviewMaxLines;
    std::string_view line;
    for (std::int64_t i = noHeader ? 1 : 0; i <= last; ++i) {
      if (reader.EndOfLines() || !reader.ReadLine(line)) {
        FPreviewEof = true;
        break;
      }
      FCSVParser.ParseLine(line, true);
      const int count = FCSVParser.ColumnCount();
      while (static_cast<int>(FPreviewColumns.size()) < count) {
        const int j = static_cast<int>(FPreviewColumns.size());
        FPreviewColumns.push_back(i == 0 ? FCSVParser.GetColumnValue(j)
                                         : "Column " + std::to_string(j + 1));
        FPreviewColumnWidths.Add(kMinColumnWidth);
      }
      for (int j = 0; j < count; ++j) {
        // Measuring is the costly part of a load: skip it where the width cannot change,
        // for a column already at the maximum and for an empty text (padding alone).
        const int stored = FPreviewColumnWidths.GetValue(j);
        const std::string_view text = FCSVParser.ColumnText(j);
        if (stored >= kMaxColumnWidth || text.empty()) continue;
        const int width =
            std::min(metrics.horizontalAdvance(ToQ(text)) + kColumnPadding, kMaxColumnWidth);
        if (width > stored) FPreviewColumnWidths.SetValue(j, width);
      }
      if (i > 0) FPreviewLines.emplace_back(line);
    }
    reader.Close();
  } catch (const std::exception& error) {
    FPreviewStatus = error.what();
    result = false;
  }

  FRowsLabel->setText(QString::number(FPreviewLines.size()) +
                      (FPreviewEof ? QString() : QStringLiteral("+")));
  return result;
}


}  // namespace dunmarrow
