// SPDX-License-Identifier: Apache-2.0
// The baselines of the single-instance benchmark: a program that creates
// its application object and exits, linked with nothing else. Built twice:
// with BARE_GUI a QGuiApplication (Qt Gui), without it a QCoreApplication.
#ifdef BARE_GUI
#include <QGuiApplication>
using Application = QGuiApplication;
#else
#include <QCoreApplication>
using Application = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    Application app(argc, argv);
    return 0;
}
