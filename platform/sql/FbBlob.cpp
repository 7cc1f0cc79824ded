/*
 * Moves blob contents between byte arrays and engine blobs, 32768 bytes at a time. readBlob opens
 * a blob by id and appends segments until the engine has no more. writeBlob creates a blob in the
 * given transaction, puts the data in chunks and returns the id the engine filled in. readBlobs
 * walks a fetched row's message and reads each non-null blob column into row.blobs at that
 * column's index. A failing engine call throws through st(); only closing after a read uses the
 * quiet status.
 */
#include "platform/sql/FbBlob.h"

#include "platform/sql/FbConnectionImpl.h"

#include <algorithm>
#include <ibase.h>

using namespace Firebird;

namespace fbi
{

QByteArray readBlob(IAttachment *att, ITransaction *tra, const ISC_QUAD &id, Status &st)
{
    ISC_QUAD bid = id;
    FbRef<IBlob> blob(att->openBlob(st(), tra, &bid, 0, nullptr));
    QByteArray out;
    char buf[32768];
    for (;;) {
        unsigned got = 0;
        // RESULT_SEGMENT means the buffer held only part of a segment, so the loop keeps reading;
        // any other non-OK result ends it.
        const int r = blob->getSegment(st(), sizeof buf, buf, &got);
        if (r != IStatus::RESULT_OK && r != IStatus::RESULT_SEGMENT)
            break; // no more data (a failure has thrown)
        out.append(buf, got);
    }
    // Everything is read: a blob that fails to close loses nothing.
    blob->close(st.quiet());
    if (!st.failed())
        blob.ended();
    return out;
}

ISC_QUAD writeBlob(IAttachment *att, ITransaction *tra, const QByteArray &data, Status &st)
{
    ISC_QUAD id{};
    FbRef<IBlob> blob(att->createBlob(st(), tra, &id, 0, nullptr));
    // A 70000-byte array goes out as segments of 32768, 32768 and 4464 bytes. An empty array
    // writes no segment but still creates, closes and returns a blob.
    for (qsizetype pos = 0; pos < data.size(); pos += 32768) {
        const unsigned n = unsigned(std::min<qsizetype>(32768, data.size() - pos));
        blob->putSegment(st(), n, data.constData() + pos);
    }
    blob->close(st());
    blob.ended();
    return id;
}

// How one marker is sent: in the statement's own type, or re-described so the

void readBlobs(FbRow &row, const std::vector<Column> &cols, IAttachment *att, ITransaction *tra, Status &st)
{
    for (size_t i = 0; i < cols.size(); ++i) {
        if (cols[i].type != SQL_BLOB)
            continue;
        // row.blobs is sized to the column count only when a blob column exists, so each blob
        // lands at its column's index.
        if (row.blobs.size() != cols.size())
            row.blobs.resize(cols.size());
        const unsigned char *m = row.msg.data();
        // A non-zero null indicator means a SQL NULL, stored as an empty array.
        if (*reinterpret_cast<const short *>(m + cols[i].nullOffset)) {
            row.blobs[i].clear();
            continue;
        }
        const auto &id = *reinterpret_cast<const ISC_QUAD *>(m + cols[i].offset);
        row.blobs[i] = readBlob(att, tra, id, st);
    }
}

} // namespace fbi
