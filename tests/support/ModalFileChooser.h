#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <functional>

// A stand-in for the desktop's file chooser that behaves as it does on screen: a dialog, modal for
// the application and above the window that asked, whose default button "Open" (Return) answers
// with `answer`; closed any other way, it answers nothing.
struct ModalFileChooser
{
    QString answer;
    QPointer<QDialog> dialog; // while it is open

    // As an attachment section asks for a file to attach.
    std::function<QCoro::Task<QString>(QWidget *)> function()
    {
        return [this](QWidget *owner) { return open(owner); };
    }

    QCoro::Task<QString> open(QWidget *owner)
    {
        dialog = new QDialog(owner->window());
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        dialog->setWindowTitle(QStringLiteral("Attach a File"));
        auto *ok = new QPushButton(QStringLiteral("Open"), dialog);
        ok->setDefault(true);
        QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
        dialog->open();
        const QPointer<QDialog> shown = dialog;
        const int result = co_await qCoro(shown.data(), &QDialog::finished);
        if (shown)
            shown->deleteLater();
        co_return result == QDialog::Accepted ? answer : QString();
    }
};
