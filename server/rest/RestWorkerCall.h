#pragma once

#include "foundation/core/BackgroundTask.h"
#include "server/rest/TBRQRestConnectionClass.h"

#include <memory>
#include <type_traits>
#include <utility>

// What a server call on a worker returned, with the worker's connection, which
// the owner's connection takes over once the call has ended.
template <typename Value>
struct RestWorkerOutcome {
    Value value {};
    std::shared_ptr<TBRQRestConnectionClass> connection;
};

// Runs call(connection) on a worker; the connection acts for the same server and
// session as `owner`, which is only read here (on the caller's thread). The call
// must not touch widgets nor `owner`.
template <typename Call>
auto RunRestCall(const TBRQRestConnectionClass& owner, Call call)
{
    using Value = std::invoke_result_t<Call&, TBRQRestConnectionClass&>;
    return [session = owner.CurrentSession(), call = std::move(call)]() mutable {
        RestWorkerOutcome<Value> outcome;
        outcome.connection = std::make_shared<TBRQRestConnectionClass>(session);
        outcome.value = call(*outcome.connection);
        return outcome;
    };
}

// For a caller whose contract is to return the result: the call runs on a worker
// while this thread's event loop keeps painting (user input waits, see
// BackgroundTask::RunAndWait); afterwards `owner` holds the session, reply and
// error text as if it had made the call. A call that threw leaves `owner` as it
// was and returns the value's default.
template <typename Call>
auto CallRestAndWait(TBRQRestConnectionClass& owner, Call call)
{
    using Value = std::invoke_result_t<Call&, TBRQRestConnectionClass&>;
    TaskResult<RestWorkerOutcome<Value>> result = BackgroundTask::RunAndWait(RunRestCall(owner, std::move(call)));
    if (!result.ok || !result.value.connection)
        return Value {};
    owner.TakeOver(*result.value.connection);
    return std::move(result.value.value);
}
