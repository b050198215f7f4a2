// How a window talks to the record server: its task multiplexer, named "HC1"
// so that tests find it, with its replies going to the window's handlers and
// its requests to the record server's script.
#pragma once

#include "net/hc.h"

#include <QString>

// The address of the record server's script, from the server address in force.
QString RecordServerEndpoint();

// Points link at the record server's script. Called when a window loads and
// again wherever the server address may have changed since.
void PointAtRecordServer(HC *link);

// A task multiplexer owned by window and named "HC1", its text replies and
// failures going to onReply and onError. It is pointed at the server when
// the window loads (PointAtRecordServer), as the address may change before.
template<typename Window>
HC *MakeRecordServerLink(Window *window, void (Window::*onReply)(const QString &, int, int),
                         void (Window::*onError)(const QString &, int, int))
{
    auto *link = new HC(window);
    link->setObjectName(QStringLiteral("HC1"));
    QObject::connect(link, &HC::ResponseSuccess, window, onReply);
    QObject::connect(link, &HC::ResponseError, window, onError);
    return link;
}
