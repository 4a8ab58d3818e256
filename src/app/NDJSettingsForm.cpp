/*
 * Builds the settings dialog in code and carries its values between member fields and controls.
 * FormCreate runs once, from the constructor, and makes, arranges and connects the controls. Each
 * Execute then fills them from the fields and runs the modal loop. The fields change only after
 * the OK handler has passed its checks and accepted; the default buttons write to the edits alone,
 * so cancelling undoes them too.
 */
#include "app/NDJSettingsForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "settings/AppSettings.h"
#include "textio/AllowedChars.h"
#include "toolkit/FormatText.h"
#include "toolkit/QtText.h"

namespace dunmarrow {

namespace {

// The edits only ever hold numbers that OK has checked; blanks around them are allowed
// there, so they are allowed here too.
int EditToInt(const QLineEdit* edit) { return edit->text().trimmed().toInt(); }

// An edit about `chars` average characters wide, whatever the font.
int EditWidth(const QWidget* widget, int chars) { return widget->fontMetrics().averageCharWidth() * chars + 16; }

// The accessible name matters most for the edits whose caption is a check box, since no label is
// tied to them as a buddy.
QLineEdit* NewEdit(QWidget* parent, const char* name, const char* accessibleName) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  edit->setAccessibleName(QLatin1String(accessibleName));
  return edit;
}

// The last argument completes the spoken sentence: "maximum open files" gives "Sets the default
// maximum open files".
QPushButton* NewDefaultButton(QWidget* parent, const char* name, const char* what) {
  auto* button = new QPushButton(QStringLiteral("Set Default"), parent);
  button->setObjectName(QLatin1String(name));
  // Three buttons share the caption; the description tells a screen reader which value.
  button->setAccessibleDescription(QStringLiteral("Sets the default %1").arg(QLatin1String(what)));
  return button;
}

// The caption may also be a template with %d in it, which FormCreate fills in at its end.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& caption) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

// One row of the edit column: the widgets in order, then free space.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  for (QWidget* widget : widgets) row->addWidget(widget);
  // The stretch takes up the spare width, which keeps the button beside its edit.
  row->addStretch(1);
  return row;
}

}  // namespace

TNDJSettingsForm::TNDJSettingsForm(QWidget* parent) : TVForm(parent) { FormCreate(); }

void TNDJSettingsForm::FormCreate() {
  setObjectName(QStringLiteral("NDJSettingsForm"));
  setWindowTitle(QStringLiteral("Settings"));
  // A fixed frame with only the close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);

  // Created in the order Tab visits them.
  auto* label10 = NewLabel(this, "Label10", QStringLiteral("Max. Preview Lines:"));
  FEdit4 = NewEdit(this, "Edit4", "Max. Preview Lines");
  // The width follows the font: at an average of 7 pixels a character, 12 characters give 12 * 7 +
  // 16 = 100 pixels.
  FEdit4->setFixedWidth(EditWidth(this, 12));
  label10->setBuddy(FEdit4);
  FDefaultButton4 = NewDefaultButton(this, "DefaultButton4", "maximum preview lines");
  FPreviewLinesLabel = NewLabel(this, "PreviewLinesLabel", QStringLiteral("Between %d and %d."));
  FDefPreviewLinesLabel = NewLabel(this, "DefPreviewLinesLabel", QStringLiteral("Default: %d."));

  FCheckBox1 = new QCheckBox(QStringLiteral("Custom Temp Directory:"), this);
  FCheckBox1->setObjectName(QStringLiteral("CheckBox1"));
  FEdit5 = NewEdit(this, "Edit5", "Temp Directory");
  FCheckBox2 = new QCheckBox(QStringLiteral("Skip characters that don't match:"), this);
  FCheckBox2->setObjectName(QStringLiteral("CheckBox2"));
  FEdit6 = NewEdit(this, "Edit6", "Allowed Characters");
  FEdit6->setMinimumWidth(EditWidth(this, 80));
  auto* label13 = NewLabel(this, "Label13", QStringLiteral("Example:"));
  FEdit7 = NewEdit(this, "Edit7", "Example");
  // Read-only still lets the user select and copy the example. It is the same pattern that
  // DefaultButton6 puts into the editable field.
  FEdit7->setReadOnly(true);
  FEdit7->setText(ToQ(kDefaultAllowedChars));
  // Wide enough to show the whole example.
  FEdit7->setMinimumWidth(FEdit7->fontMetrics().horizontalAdvance(FEdit7->text()) + 16);
  label13->setBuddy(FEdit7);
  FDefaultButton6 = NewDefaultButton(this, "DefaultButton6", "allowed characters");

  auto* label2 = NewLabel(this, "Label2", QStringLiteral("Max. Open Files:"));
  FEdit8 = NewEdit(this, "Edit8", "Max. Open Files");
  FEdit8->setFixedWidth(EditWidth(this, 7));
  label2->setBuddy(FEdit8);
  FDefaultButton8 = NewDefaultButton(this, "DefaultButton8", "maximum open files");

  FOKButton = new QPushButton(QStringLiteral("OK"), this);
  FOKButton->setObjectName(QStringLiteral("OKButton"));
  // Enter pressed in an edit triggers OK, and with it the checks.
  FOKButton->setDefault(true);
  FCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  FCancelButton->setObjectName(QStringLiteral("CancelButton"));

  // Captions on the left, edits in one column on the right.
  auto* grid = new QGridLayout;
  // One text line high, so the spacing grows with the font.
  const int gap = fontMetrics().height();
  // Widgets that share a row use plain row, and the last one in it uses row++. The first caption
  // and its edit are both in row 0, the two range labels take 1 and 2, the spacer 3, and the first
  // check box and its edit 4. A new row needs exactly one increment.
  int row = 0;
  grid->addWidget(label10, row, 0);
  grid->addLayout(Row({FEdit4, FDefaultButton4}), row++, 1);
  grid->addWidget(FPreviewLinesLabel, row++, 1);
  grid->addWidget(FDefPreviewLinesLabel, row++, 1);
  grid->addItem(new QSpacerItem(0, gap, QSizePolicy::Minimum, QSizePolicy::Fixed), row++, 0);
  grid->addWidget(FCheckBox1, row, 0);
  grid->addWidget(FEdit5, row++, 1);
  grid->addWidget(FCheckBox2, row, 0);
  grid->addWidget(FEdit6, row++, 1);
  grid->addWidget(label13, row, 0, Qt::AlignRight | Qt::AlignVCenter);
  {
    // Here the stretch sits between the two, so the button goes to the right edge instead of next
    // to the edit as in Row.
    auto* exampleRow = new QHBoxLayout;
    exampleRow->addWidget(FEdit7);
    exampleRow->addStretch(1);
    exampleRow->addWidget(FDefaultButton6);
    grid->addLayout(exampleRow, row++, 1);
  }
  grid->addItem(new QSpacerItem(0, gap / 2, QSizePolicy::Minimum, QSizePolicy::Fixed), row++, 0);
  grid->addWidget(label2, row, 0);
  grid->addLayout(Row({FEdit8, FDefaultButton8}), row++, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(FOKButton);
  buttons->addWidget(FCancelButton);
  buttons->addStretch(1);

  auto* main = new QVBoxLayout(this);
  main->addLayout(grid);
  main->addSpacing(gap / 2);
  main->addLayout(buttons);
  // Holds the dialog at its layout's size hint, so the user cannot resize it.
  main->setSizeConstraint(QLayout::SetFixedSize);

  // Each call places its second widget right after its first, so the pairs form one chain. To
  // insert a control, split the pair around it and keep the calls in order.
  QWidget::setTabOrder(FEdit4, FDefaultButton4);
  QWidget::setTabOrder(FDefaultButton4, FCheckBox1);
  QWidget::setTabOrder(FCheckBox1, FEdit5);
  QWidget::setTabOrder(FEdit5, FCheckBox2);
  QWidget::setTabOrder(FCheckBox2, FEdit6);
  QWidget::setTabOrder(FEdit6, FEdit7);
  QWidget::setTabOrder(FEdit7, FDefaultButton6);
  QWidget::setTabOrder(FDefaultButton6, FEdit8);
  QWidget::setTabOrder(FEdit8, FDefaultButton8);
  QWidget::setTabOrder(FDefaultButton8, FOKButton);
  QWidget::setTabOrder(FOKButton, FCancelButton);

  connect(FDefaultButton4, &QPushButton::clicked, this, [this] { DefaultButton4Click(); });
  connect(FDefaultButton6, &QPushButton::clicked, this, [this] { DefaultButton6Click(); });
  connect(FDefaultButton8, &QPushButton::clicked, this, [this] { DefaultButton8Click(); });
  connect(FOKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  connect(FCancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });

  // The fields get their starting values here; the pattern has no default in its declaration.
  FPreviewLines = kDefaultPreviewLines;
  FCustomTempDir = false;
  FTempDirectory.clear();
  FSkipBadChars = false;
  FAllowedChars = std::string(kDefaultAllowedChars);
  FMaxOpenFiles = 0;
  // Only the edit shows the default, while the field stays 0. Execute overwrites the edit from the
  // field, so the caller has to set the limit first.
  FEdit8->setText(QString::number(kDefaultMaxOpenFiles));
  // The labels' own text serves as the template, so this works once: afterwards no %d is left to
  // fill. The minimum goes into the first place and the maximum into the second.
  FPreviewLinesLabel->setText(ToQ(FormatText(FromQ(FPreviewLinesLabel->text()), {kMinPreviewLines, kMaxPreviewLines})));
  FDefPreviewLinesLabel->setText(ToQ(FormatText(FromQ(FDefPreviewLinesLabel->text()), {kDefaultPreviewLines})));
}

bool TNDJSettingsForm::Execute() {
  FEdit4->setText(QString::number(FPreviewLines));
  FCheckBox1->setChecked(FCustomTempDir);
  FEdit5->setText(ToQ(FTempDirectory));
  FCheckBox2->setChecked(FSkipBadChars);
  FEdit6->setText(ToQ(FAllowedChars));
  FEdit8->setText(QString::number(FMaxOpenFiles));
  FEdit4->setFocus();
  // The size must be settled before centring, which would otherwise work from the old one.
  adjustSize();
  CenterOnScreen();

  // Leaving here keeps the fields as the caller set them, whatever was typed.
  if (exec() != QDialog::Accepted) return false;
  // The plain conversion is enough because OK has already checked both numbers; toInt would turn
  // unreadable text into 0.
  FPreviewLines = EditToInt(FEdit4);
  FCustomTempDir = FCheckBox1->isChecked();
  FTempDirectory = FromQ(FEdit5->text());
  FSkipBadChars = FCheckBox2->isChecked();
  FAllowedChars = FromQ(FEdit6->text());
  FMaxOpenFiles = EditToInt(FEdit8);
  return true;
}

void TNDJSettingsForm::DefaultButton4Click() { FEdit4->setText(QString::number(kDefaultPreviewLines)); }

void TNDJSettingsForm::DefaultButton6Click() { FEdit6->setText(ToQ(kDefaultAllowedChars)); }

void TNDJSettingsForm::DefaultButton8Click() { FEdit8->setText(QString::number(kDefaultMaxOpenFiles)); }

// Each failed check returns without closing the dialog, so the user sees one warning at a time, in
// the order of the controls.
void TNDJSettingsForm::OKButtonClick() {
  // "Preiew" is the spelling this warning has always carried; keep it.
  if (!CheckStrToInt(FromQ(FEdit4->text()), "Max. Preiew Lines", kMinPreviewLines, kMaxPreviewLines)) return;
  // The folder is required only while its box is checked. Otherwise the text passes as it is, and
  // Execute still stores it.
  if (FCheckBox1->isChecked() && !CheckNotEmpty(FromQ(FEdit5->text()), "Temp Directory")) return;
  // A pattern that allows nothing by mistake would empty every line the filter reads.
  std::string fault;
  // The pattern is likewise checked only while the filter is on. On failure, the reason in fault
  // is shown in brackets after the field's name.
  if (FCheckBox2->isChecked() && !CheckAllowedChars(FromQ(FEdit6->text()), fault)) {
    WarnPleaseEnter("Allowed Characters (" + fault + ")");
    return;
  }
  if (!CheckStrToInt(FromQ(FEdit8->text()), "Max. Open Files", kMinOpenFiles, kMaxOpenFiles)) return;
  // Ends exec with Accepted, which lets Execute copy the controls back.
  accept();
}

void TNDJSettingsForm::CancelButtonClick() { reject(); }

}  // namespace dunmarrow
