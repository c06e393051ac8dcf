#include "MainWindow.h"

TmainDlg::TmainDlg(QWidget* parent) : QMainWindow(parent) { setWindowTitle("Kalibrix"); }
