#pragma once
// The answers of the store system's yes/no questions, as the question functions return them.

/// What a confirm dialog returns. The values are the store system's own, kept so an int
/// result compares as it always has.
enum class Answer : int {
    Closed = 2, ///< closed without a button
    Yes = 6,
    No = 7,
};

/// The answer a question function's int result stands for.
constexpr Answer toAnswer(int result)
{
    return static_cast<Answer>(result);
}

/// The int a question function returns for `answer`.
constexpr int answerCode(Answer answer)
{
    return static_cast<int>(answer);
}
