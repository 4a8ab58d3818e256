// Opens one of the program's windows filled with sample data, for looking at under a
// display (not a test): app_gallery main|custom|run|settings|viewer FILE...
//   main SOURCE            the main window on SOURCE
//   custom SOURCE          the same with the custom column page, a column renamed and ticked
//   run SOURCE [ARRAY]     the custom page after a run into SOURCE.csv, with a header and,
//                          given ARRAY, one row per element of that array
//   settings               the settings dialog
//   viewer CSV             the file viewer on CSV
// The settings file goes to a temporary folder, never to the user's own.
#include <cstdio>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "app/ColumnSelectPanel.h"
#include "app/DunmarrowMainForm.h"
#include "app/NDJSettingsForm.h"
#include "app/ViewCSVFileForm.h"
#include "settings/AppFolder.h"

using namespace dunmarrow;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("main");
  const std::string file = argc > 2 ? argv[2] : "";
  QTemporaryDir dir;
  ParseSettingsSwitches({"-config", dir.filePath(QStringLiteral("dunmarrow.ini")).toStdString()});

  if (what == QStringLiteral("settings")) {
    TNDJSettingsForm form;
    form.SetMaxOpenFiles(100);
    form.Execute();
    return 0;
  }
  if (what == QStringLiteral("viewer")) {
    TViewCSVFileForm form;
    form.Execute("Output File", file, false);
    return 0;
  }
  TDunmarrowMainForm form;
  form.findChild<QLineEdit*>(QStringLiteral("SourceEdit"))->setText(QString::fromStdString(file));
  form.findChild<QLineEdit*>(QStringLiteral("OutputEdit"))->setText(QString::fromStdString(file + ".csv"));
  form.show();
  if (what == QStringLiteral("custom") || what == QStringLiteral("run")) {
    const bool run = what == QStringLiteral("run");
    const QString unwind = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    QTimer::singleShot(300, &form, [&form, run, unwind] {
      if (run) {
        form.findChild<QCheckBox*>(QStringLiteral("OutHeaderCheckBox"))->setChecked(true);
        auto* arrays = form.findChild<QComboBox*>(QStringLiteral("ArraysComboBox"));
        auto* array = form.findChild<QComboBox*>(QStringLiteral("UnwindArrayComboBox"));
        if (!unwind.isEmpty() && array->findText(unwind) >= 0) {
          // As the user picks them: the preview follows each choice.
          arrays->setCurrentIndex(2);
          emit arrays->activated(2);
          array->setCurrentIndex(array->findText(unwind));
          emit array->activated(array->currentIndex());
        }
      }
      form.findChild<QTabWidget*>(QStringLiteral("SelectPageControl"))->setCurrentIndex(1);
      auto* panel = form.findChild<TColumnSelectPanel*>(QStringLiteral("ColumnPanel"));
      QListWidget* box = panel->SelectListBox();
      for (int i = 0; i < box->count(); i += 2) box->item(i)->setCheckState(Qt::Checked);
      if (box->count() > 1) {
        box->item(1)->setCheckState(Qt::Checked);
        box->setCurrentRow(1);
        panel->SelectRenameCheckBox()->click();
        panel->SelectRenameEdit()->setText(QStringLiteral("Customer"));
      }
      if (run) form.findChild<QPushButton*>(QStringLiteral("StartButton"))->click();
    });
  }
  return QApplication::exec();
}
