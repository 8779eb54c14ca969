// SPDX-License-Identifier: MIT
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qorvmustache/data.hpp"

namespace {

using Data = Mustache::Data<std::string>;

// Checks the value type that templates render from: what a value made from its kind alone holds,
// how members and elements are added, and what copying, moving and reserving do to contents and
// addresses. Several tests compare addresses, since equal text cannot tell a payload that was
// handed over from one that was copied. Others read a source again after std::move, because set
// and pushBack take a value only when they store it. The tests share no state; each builds its own
// values.
TEST(Data, TypeConstructorMakesEmptyPayloads) {
    EXPECT_EQ(Data(Data::Type::String).getType(), Data::Type::String);
    EXPECT_EQ(Data(Data::Type::String).getString(), "");
    EXPECT_TRUE(Data(Data::Type::List).getList().empty());
    EXPECT_EQ(Data(Data::Type::Object).get("anything"), nullptr);
    EXPECT_EQ(Data(Data::Type::True).getType(), Data::Type::True);
    EXPECT_EQ(Data(Data::Type::False).getType(), Data::Type::False);
    // A partial or lambda made from its kind alone holds an empty function.
    EXPECT_THROW(Data(Data::Type::Partial).getPartial()(), std::bad_function_call);
    EXPECT_THROW(Data(Data::Type::Lambda).getLambda()("x"), std::bad_function_call);
}

TEST(Data, KindNumbersAreFixed) {
    const std::vector<Data::Type> kinds{Data::Object, Data::String,  Data::List,   Data::True,
                                        Data::False,  Data::Partial, Data::Lambda, Data::Invalid};
    // The position in the list is the expected number: Object is 0, String is 1 and Invalid is 7.
    // A kind inserted between two others shifts those after it and fails here.
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(static_cast<std::uint32_t>(kinds[i]), i);
    }
    EXPECT_EQ(sizeof(Data::Type), 4u);
}

TEST(Data, FunctionConstructors) {
    const Data partial(Data::PartialType([] { return std::string("text"); }));
    ASSERT_EQ(partial.getType(), Data::Type::Partial);
    EXPECT_EQ(partial.getPartial()(), "text");
    const Data lambda(Data::LambdaType([](const std::string& in) { return Data("<" + in + ">"); }));
    ASSERT_EQ(lambda.getType(), Data::Type::Lambda);
    EXPECT_EQ(lambda.getLambda()("x").getString(), "<x>");
    EXPECT_EQ(Data(std::string("s")).getString(), "s");
}

TEST(Data, SetNeverReplacesAndIgnoresOtherKinds) {
    Data object(Data::Type::Object);
    object.set("k", Data("x"));
    object.set("k", Data("y"));
    ASSERT_NE(object.get("k"), nullptr);
    EXPECT_EQ(object.get("k")->getString(), "x");

    // On a value that is not an object, set must neither store the member nor turn the value into
    // an object.
    for (Data::Type kind : {Data::List, Data::String, Data::True, Data::False, Data::Partial, Data::Lambda}) {
        Data value(kind);
        value.set("k", Data("x"));
        EXPECT_EQ(value.get("k"), nullptr) << kind;
        EXPECT_EQ(value.getType(), kind);
    }
    object.pushBack(Data("x"));
    // pushBack on an object must not file the value under an empty name either.
    EXPECT_EQ(object.get(""), nullptr);
    EXPECT_EQ(object.getType(), Data::Type::Object);
}

TEST(Data, NamesAreExactBytes) {
    Data object(Data::Type::Object);
    object.set("Name", Data("upper"));
    object.set("name", Data("lower"));
    object.set("", Data("empty"));
    // A dot is an ordinary byte to set and get: the name is taken whole, with no step from a to b.
    object.set("a.b", Data("dotted"));
    EXPECT_EQ(object.get("Name")->getString(), "upper");
    EXPECT_EQ(object.get("name")->getString(), "lower");
    EXPECT_EQ(object.get("")->getString(), "empty");
    EXPECT_EQ(object.get("a.b")->getString(), "dotted");
    EXPECT_EQ(object.get(" name"), nullptr);
    // Names come back in byte order, not in order of insertion: the empty name, then N (0x4E), a
    // (0x61) and n (0x6E).
    EXPECT_EQ(object.memberNames(), (std::vector<std::string>{"", "Name", "a.b", "name"}));
    EXPECT_EQ(Data("text").memberNames(), std::vector<std::string>());
}

TEST(Data, PushBackAppendsCopiesInOrder) {
    Data list(Data::Type::List);
    Data element("a");
    // An lvalue is copied in, so element must still hold its text at the end.
    list.pushBack(element);
    list.pushBack(Data("b"));
    ASSERT_EQ(list.getList().size(), 2u);
    EXPECT_EQ(list.getList()[0].getString(), "a");
    EXPECT_EQ(list.getList()[1].getString(), "b");
    EXPECT_EQ(element.getString(), "a");
}

TEST(Data, MoveLeavesSourceInvalid) {
    for (Data::Type kind : {Data::Object, Data::String, Data::List, Data::True, Data::False, Data::Partial,
                            Data::Lambda, Data::Invalid}) {
        Data source(kind);
        Data target(std::move(source));
        EXPECT_EQ(target.getType(), kind);
        EXPECT_EQ(source.getType(), Data::Type::Invalid); // NOLINT(bugprone-use-after-move)
        // An invalid value may still be copied, and the copy is invalid too.
        Data copyOfInvalid(source);
        EXPECT_EQ(copyOfInvalid.getType(), Data::Type::Invalid);
    }
    Data text("payload");
    // This is the address of the string object, not of its characters. It can stay the same across
    // the move only if the value holds its payload through a pointer.
    const std::string* payload = &text.getString();
    Data moved(std::move(text));
    EXPECT_EQ(&moved.getString(), payload); // handed over, not copied
}

TEST(Data, CopyIsDeep) {
    Data inner(Data::Type::Object);
    inner.set("v", Data("1"));
    Data list(Data::Type::List);
    list.pushBack(inner);
    Data source(Data::Type::Object);
    source.set("l", list);

    // The copy lives on the heap so that it can be destroyed before the values copied from it.
    auto copy = std::make_unique<Data>(source);
    const Data* copiedElement = &copy->get("l")->getList()[0];
    EXPECT_NE(copiedElement, &source.get("l")->getList()[0]);
    copy->set("added", Data("x"));
    EXPECT_EQ(source.get("added"), nullptr);

    // If survivor still pointed into the tree of the copy, the nested read after reset would touch
    // freed memory.
    Data survivor(*copy);
    copy.reset();
    EXPECT_EQ(survivor.get("l")->getList()[0].get("v")->getString(), "1");
}

TEST(Data, CopyOfFunctionsCopiesTheCallable) {
    int calls = 0;
    // The counter is captured by reference, so both callables count on the same variable: the copy
    // gives 1 and the original then gives 2.
    const Data partial(Data::PartialType([&calls] { return std::to_string(++calls); }));
    const Data copy(partial);
    EXPECT_EQ(copy.getPartial()(), "1");
    EXPECT_EQ(partial.getPartial()(), "2");
}

TEST(Data, MemberAddressesSurviveGrowth) {
    Data root(Data::Type::Object);
    root.set("first", Data("kept"));
    // Pointers from get must stay valid while the object grows; 10000 more members would expose a
    // store that moves its elements.
    const Data* first = root.get("first");
    for (int i = 0; i < 10000; ++i) {
        root.set("member" + std::to_string(i), Data(Data::Type::True));
    }
    EXPECT_EQ(root.get("first"), first);
    EXPECT_EQ(first->getString(), "kept");
}

TEST(Data, AssignmentCopiesAndMoves) {
    Data a("a");
    Data b(Data::Type::List);
    b = a;
    EXPECT_EQ(b.getString(), "a");
    Data c(Data::Type::True);
    c = std::move(b);
    EXPECT_EQ(c.getString(), "a");
    EXPECT_EQ(b.getType(), Data::Type::Invalid); // NOLINT(bugprone-use-after-move)

    // Assigning a member of a value's own tree to it.
    Data outer(Data::Type::Object);
    outer.set("inner", Data("x"));
    // The source lies inside the tree that the assignment replaces, so its value must be taken
    // before the old tree is released.
    outer = *outer.get("inner");
    EXPECT_EQ(outer.getString(), "x");
}

TEST(DataMove, SetMovesOnlyWhenAdded) {
    Data object(Data::Object);
    Data value(std::string("first"));
    object.set("k", std::move(value));
    EXPECT_EQ(value.getType(), Data::Invalid);
    ASSERT_NE(object.get("k"), nullptr);
    EXPECT_EQ(object.get("k")->getString(), "first");

    Data second(std::string("second"));
    // std::move only offers the value. The member k exists already, so second must keep both its
    // kind and its text.
    object.set("k", std::move(second));
    EXPECT_EQ(second.getType(), Data::String);
    EXPECT_EQ(second.getString(), "second");
    EXPECT_EQ(object.get("k")->getString(), "first");

    Data notObject(Data::List);
    Data kept(std::string("kept"));
    notObject.set("k", std::move(kept));
    EXPECT_EQ(kept.getType(), Data::String);

    // A moved name goes in with its value; when the member exists, neither
    // moves.
    std::string name(40, 'n');
    object.set(std::move(name), Data(std::string("long")));
    EXPECT_EQ(object.memberNames(), (std::vector<std::string>{"k", std::string(40, 'n')}));
    EXPECT_EQ(object.get(std::string(40, 'n'))->getString(), "long");
    // Forty characters are more than common standard libraries store inside the string object, so
    // a move would take the heap buffer and leave this string empty.
    std::string again(40, 'n');
    Data refused(std::string("refused"));
    object.set(std::move(again), std::move(refused));
    EXPECT_EQ(again, std::string(40, 'n')); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(refused.getString(), "refused");
    EXPECT_EQ(object.get(std::string(40, 'n'))->getString(), "long");
}

TEST(DataMove, PushBackMovesIntoListsOnly) {
    Data list(Data::List);
    Data element(Data::Object);
    element.set("n", Data(std::string("v")));
    const Data* member = element.get("n");
    list.pushBack(std::move(element));
    EXPECT_EQ(element.getType(), Data::Invalid);
    ASSERT_EQ(list.getList().size(), 1u);
    // The payload moved: the member is the same value, not a copy.
    EXPECT_EQ(list.getList()[0].get("n"), member);

    Data notList(Data::Object);
    Data kept(std::string("kept"));
    notList.pushBack(std::move(kept));
    EXPECT_EQ(kept.getType(), Data::String);
}

TEST(DataMove, StringConstructorTakesTheTextOver) {
    std::string text(100, 'x');
    // A hundred characters need a heap buffer. A short text could sit inside the string object,
    // and its address would change even in a proper move.
    const char* buffer = text.data();
    const Data value(std::move(text));
    ASSERT_EQ(value.getType(), Data::String);
    EXPECT_EQ(value.getString(), std::string(100, 'x'));
    // The heap buffer itself moved in: no copy of the text was made.
    EXPECT_EQ(value.getString().data(), buffer);
}

TEST(Data, ReserveMakesRoomAndChangesNothingElse) {
    Data list(Data::List);
    list.pushBack(Data("first"));
    list.reserve(64);
    // Taken after reserve, which may itself move the element that is already there.
    const Data* first = &list.getList()[0];
    // One element is in the list already, so 1 to 63 fill the 64 places exactly.
    for (int i = 1; i < 64; ++i) {
        list.pushBack(Data(std::to_string(i)));
    }
    // No element moved: the room was there for all of them.
    EXPECT_EQ(&list.getList()[0], first);
    ASSERT_EQ(list.getList().size(), 64u);
    EXPECT_EQ(list.getList()[0].getString(), "first");
    EXPECT_EQ(list.getList()[63].getString(), "63");

    Data object(Data::Object);
    object.set("a", Data("1"));
    object.reserve(100);
    for (int i = 0; i < 100; ++i) {
        object.set("m" + std::to_string(i), Data(std::to_string(i)));
    }
    ASSERT_NE(object.get("a"), nullptr);
    EXPECT_EQ(object.get("a")->getString(), "1");
    ASSERT_NE(object.get("m99"), nullptr);
    EXPECT_EQ(object.get("m99")->getString(), "99");

    // Room for a few members, and then far more than that: every member
    // stays where it was and is found.
    Data few(Data::Object);
    few.reserve(3);
    few.set("a", Data("1"));
    const Data* a = few.get("a");
    few.set("b", Data("2"));
    few.set("c", Data("3"));
    for (int i = 0; i < 50; ++i) {
        few.set("m" + std::to_string(i), Data(std::to_string(i)));
    }
    EXPECT_EQ(few.get("a"), a);
    // Three named members and m0 to m49 make 53, so m50 below is the first name not in the object.
    EXPECT_EQ(few.memberNames().size(), 53u);
    for (int i = 0; i < 50; ++i) {
        const Data* member = few.get("m" + std::to_string(i));
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->getString(), std::to_string(i));
    }
    EXPECT_EQ(few.get("c")->getString(), "3");
    EXPECT_EQ(few.get("m50"), nullptr);

    Data text("kept");
    // On kinds without elements or members, reserve must leave both kind and contents alone.
    text.reserve(10);
    EXPECT_EQ(text.getType(), Data::String);
    EXPECT_EQ(text.getString(), "kept");
    Data truth(Data::True);
    truth.reserve(10);
    EXPECT_EQ(truth.getType(), Data::True);
}

} // namespace
