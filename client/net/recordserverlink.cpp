/*
 * Joins the current server base with the record script's name and passes the result to
 * InitializePost.
 */
#include "net/recordserverlink.h"

#include "app/appglobals.h"

QString RecordServerEndpoint()
{
    return RecordServerBase() + QStringLiteral("medifolio.php");
}

void PointAtRecordServer(HC *link)
{
    link->InitializePost(RecordServerEndpoint());
}
