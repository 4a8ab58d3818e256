// Reaches a widget of a window under test by its object name, as the window names it in
// its layout, instead of through an accessor of the window:
//
//   QTest::mouseClick(Child<QPushButton>(form, "StartButton"), Qt::LeftButton);
//
// A missing child ends the test run with its name rather than crash on a null pointer.
#ifndef DUNMARROW_TESTS_SUPPORT_CHILDWIDGET_H_
#define DUNMARROW_TESTS_SUPPORT_CHILDWIDGET_H_

#include <QLatin1String>
#include <QObject>
#include <QtGlobal>

template <typename T>
T* Child(const QObject& window, const char* name) {
  T* child = window.findChild<T*>(QLatin1String(name));
  if (child == nullptr) qFatal("no child widget %s", name);
  return child;
}

#endif  // DUNMARROW_TESTS_SUPPORT_CHILDWIDGET_H_
