#pragma once
// Blob contents in and out: a blob column's contents after a fetch, a text parameter into a
// new blob.
#include "platform/sql/FbInternal.h"

#include <QByteArray>

struct FbRow;

namespace fbi
{

/// Reads the whole blob `id` in `tra`.
QByteArray readBlob(Firebird::IAttachment *att, Firebird::ITransaction *tra, const ISC_QUAD &id, Status &st);
/// Writes `data` into a new blob in `tra` and returns its id.
ISC_QUAD writeBlob(Firebird::IAttachment *att, Firebird::ITransaction *tra, const QByteArray &data,
                   Status &st);
/// Reads the contents of the blob columns of `row` (laid out as `cols`) into row.blobs.
void readBlobs(FbRow &row, const std::vector<Column> &cols, Firebird::IAttachment *att,
               Firebird::ITransaction *tra, Status &st);

} // namespace fbi
