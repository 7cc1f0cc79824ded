#pragma once
// Binding a query's parameter values: each marker is sent in its statement's own type, or
// re-described so that the engine converts the value; the input message layouts are cached
// per combination.
#include "platform/sql/FbInternal.h"
#include "platform/sql/FbQuery.h"

namespace fbi
{

/// Lays out the input message of the query's statement for its current parameter values
/// (text parameters of blob columns are written as blobs in `tra`) and fills q.inBuf.
InMessage *bindInput(FbQuery::Impl &q, Firebird::ITransaction *tra);

} // namespace fbi
