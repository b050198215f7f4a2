// The about box: the running version, the newest version learned by the
// version check, and the maker's web site address.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

class FrmAbout : public QDialog
{
    Q_OBJECT

public:
    explicit FrmAbout(QWidget *parent = nullptr);

    QLineEdit *TxtVersion = nullptr; // "当前版本："
    QLineEdit *TxtNewest = nullptr;  // "最新版本："
    QLineEdit *TxtWeb = nullptr;     // "网   站："
    QPushButton *CmdOK = nullptr;    // "我知道了"
};
