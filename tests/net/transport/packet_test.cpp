#include "net/transport/Address.h"
#include "net/transport/Packet.h"
#include "net/transport/RTNPacket.h"
#include "net/transport/ReliablePacket.h"
#include "tests/support/TableRow.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using nVorn::Address;
using nVorn::Packet;
using nVorn::ReliablePacket;
using nVorn::RTNPacket;

namespace
{

std::uint32_t WordAt(const Packet& packet, std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, packet.Data() + offset, 4);
    return value;
}

std::vector<unsigned char> BytesAt(const Packet& packet, std::size_t offset, std::size_t count)
{
    return std::vector<unsigned char>(packet.Data() + offset, packet.Data() + offset + count);
}

} // namespace

TEST(PacketTest, NewPacketReportsItsCapacityUntilCleared)
{
    Packet packet;
    EXPECT_EQ(packet.Size(), 4096u);
    EXPECT_EQ(packet.Capacity(), 4096u);
    EXPECT_EQ(packet.GetChannel(), 2);
    packet.SetFlags(7);
    packet.SetChannel(4);
    packet.Clear();
    EXPECT_EQ(packet.Size(), 0u);
    EXPECT_EQ(packet.GetFlags(), 0u);
    EXPECT_EQ(packet.GetChannel(), 2);
}

struct SetDataCase : testsupport::Row
{
    std::size_t size;
    bool accepted;
};

class PacketSetDataTest : public testing::TestWithParam<SetDataCase>
{
};

TEST_P(PacketSetDataTest, AcceptsUpToCapacityAndLeavesTheOldDataOtherwise)
{
    Packet packet;
    ASSERT_TRUE(packet.SetData(std::string("old")));
    packet.SetChannel(0);
    const std::string data(GetParam().size, 'x');
    EXPECT_EQ(packet.SetData(data.data(), data.size(), 9), GetParam().accepted);
    if (GetParam().accepted)
    {
        EXPECT_EQ(packet.Size(), GetParam().size);
        EXPECT_EQ(packet.ToString(), data);
        EXPECT_EQ(packet.GetFlags(), 9u);
        EXPECT_EQ(packet.GetChannel(), 2) << "SetData puts the packet back on channel 2";
    }
    else
    {
        EXPECT_EQ(packet.ToString(), "old");
        EXPECT_EQ(packet.GetFlags(), 0u);
        EXPECT_EQ(packet.GetChannel(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PacketSetDataTest,
                         testing::Values(SetDataCase{"empty", 0, true}, SetDataCase{"one_byte", 1, true},
                                         SetDataCase{"exactly_capacity", 4096, true},
                                         SetDataCase{"one_past_capacity", 4097, false}),
                         testsupport::RowName());

TEST(PacketTest, SetDataRefusesMissingDataAndKeepsFlagsForZero)
{
    Packet packet;
    EXPECT_FALSE(packet.SetData(nullptr, 1));
    packet.SetFlags(3);
    ASSERT_TRUE(packet.SetData(std::string("abc"), 0));
    EXPECT_EQ(packet.GetFlags(), 3u) << "flags 0 leaves the flags alone";
}

TEST(PacketTest, WideDataTakesTwoBytesPerCharacter)
{
    Packet packet;
    ASSERT_TRUE(packet.SetData(std::wstring(L"A\u00e9")));
    EXPECT_EQ(packet.Size(), 4u);
    EXPECT_EQ(BytesAt(packet, 0, 4), (std::vector<unsigned char>{0x41, 0x00, 0xE9, 0x00}));
    EXPECT_EQ(packet.ToWString(), std::wstring(L"A\0\u00e9\0", 4));
}

TEST(PacketTest, CopyTakesDataSizeFlagsChannelAndAddresses)
{
    Packet packet;
    ASSERT_TRUE(packet.SetData(std::string("payload"), 6));
    packet.SetChannel(4);
    packet.SetDestination(Address(0x7F000001, 443, 1));
    packet.SetSource(Address(0x0A000001, 80));

    Packet copy(packet);
    Packet assigned;
    assigned = packet;
    for (const Packet* other : {&copy, &assigned})
    {
        EXPECT_EQ(other->ToString(), "payload");
        EXPECT_EQ(other->GetFlags(), 6u);
        EXPECT_EQ(other->GetChannel(), 4);
        EXPECT_EQ(other->GetDestination().GetIPv4(), 0x7F000001u);
        EXPECT_EQ(other->GetDestination().GetEncryptionMode(), 1);
        EXPECT_EQ(other->GetSource().GetPort(), 80);
    }
    EXPECT_NE(copy.Data(), packet.Data());
}

TEST(PacketTest, ChannelOutsideZeroToFourIsRefused)
{
    Packet packet;
    EXPECT_FALSE(packet.SetChannel(5));
    EXPECT_FALSE(packet.SetChannel(-1));
    EXPECT_EQ(packet.GetChannel(), 2);
}

TEST(PacketHeaderTest, PlainPacketHasNoHeader)
{
    Packet packet;
    ASSERT_TRUE(packet.SetData(std::string("GET / HTTP/1.1")));
    EXPECT_EQ(packet.WriteHeader(), 0u);
    EXPECT_EQ(packet.ReadHeader(), 0u);
    EXPECT_EQ(packet.ToString(), "GET / HTTP/1.1") << "the wire carries exactly the payload";
    EXPECT_FALSE(packet.IsReliable());
    packet.SetSequence(9);
    EXPECT_EQ(packet.GetSequence(), 0u);
}

TEST(PacketHeaderTest, ReliableHeaderIsSequenceThenKind)
{
    ReliablePacket packet;
    EXPECT_TRUE(packet.IsReliable());
    EXPECT_EQ(packet.GetFlags(), 5u);
    EXPECT_EQ(packet.HeaderSize(), 12u);
    packet.SetSequence(0x01020304);
    packet.SetKind(1);
    EXPECT_EQ(packet.WriteHeader(), 8u);
    EXPECT_EQ(BytesAt(packet, 0, 8),
              (std::vector<unsigned char>{0x04, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00}));

    ReliablePacket reader;
    ASSERT_TRUE(reader.SetRawData(packet.Data(), 8));
    EXPECT_EQ(reader.ReadHeader(), 8u);
    EXPECT_EQ(reader.GetSequence(), 0x01020304u);
    EXPECT_EQ(reader.GetKind(), 1u);
}

TEST(PacketHeaderTest, RTNHeaderAddsFourValues)
{
    RTNPacket packet;
    EXPECT_EQ(packet.HeaderSize(), 28u);
    packet.SetSequence(77);
    packet.SetKind(0);
    for (std::size_t i = 0; i < 4; ++i)
        packet.SetValue(i, 0x100 + static_cast<std::uint32_t>(i));
    EXPECT_EQ(packet.WriteHeader(), 24u);
    EXPECT_EQ(WordAt(packet, 0), 77u);
    EXPECT_EQ(WordAt(packet, 4), 0u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(WordAt(packet, 8 + 4 * i), 0x100 + i) << "value " << i + 1;

    RTNPacket reader;
    ASSERT_TRUE(reader.SetRawData(packet.Data(), 24));
    EXPECT_EQ(reader.ReadHeader(), 24u);
    EXPECT_EQ(reader.GetSequence(), 77u);
    EXPECT_EQ(reader.GetValue(3), 0x103u);
}

struct SequenceCase : testsupport::Row
{
    std::uint32_t onWire;
    std::uint32_t read;
};

class ReliableSequenceTest : public testing::TestWithParam<SequenceCase>
{
};

TEST_P(ReliableSequenceTest, SequenceAboveRangeIsFoldedBack)
{
    for (bool rtn : {false, true})
    {
        ReliablePacket reliable;
        RTNPacket withValues;
        ReliablePacket& packet = rtn ? withValues : reliable;
        const std::uint32_t wire = GetParam().onWire;
        ASSERT_TRUE(packet.SetRawData(&wire, 4));
        packet.ReadHeader();
        EXPECT_EQ(packet.GetSequence(), GetParam().read) << (rtn ? "RTNPacket" : "ReliablePacket");
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, ReliableSequenceTest,
                         testing::Values(SequenceCase{"zero", 0, 0},
                                         SequenceCase{"largest_in_range", 0x7FFFFFFF, 0x7FFFFFFF},
                                         SequenceCase{"just_above_range", 0x80000000, 1},
                                         SequenceCase{"all_ones", 0xFFFFFFFF, 0x80000000}),
                         testsupport::RowName());

TEST(PacketHeaderTest, AcknowledgementCarriesTheSequence)
{
    ReliablePacket ack;
    ack.MakeAcknowledgement(0xABCD, Address(0x7F000001, 9000));
    EXPECT_EQ(ack.GetKind(), 1u);
    EXPECT_EQ(ack.Size(), 4u);
    EXPECT_EQ(WordAt(ack, 0), 0xABCDu);
    EXPECT_EQ(ack.GetDestination().GetPort(), 9000);
}

struct ResolveCase : testsupport::Row
{
    const char* host;
    std::uint32_t address;
};

class AddressResolveTest : public testing::TestWithParam<ResolveCase>
{
};

TEST_P(AddressResolveTest, HostTextToHostOrderAddress)
{
    EXPECT_EQ(Address::Resolve(GetParam().host), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(Hosts, AddressResolveTest,
                         testing::Values(ResolveCase{"dotted", "127.0.0.1", 0x7F000001},
                                         ResolveCase{"broadcast", "255.255.255.255", 0xFFFFFFFF},
                                         ResolveCase{"short_dotted_form", "10.1", 0x0A000001},
                                         ResolveCase{"octet_too_large", "300.1.1.1", 0},
                                         ResolveCase{"empty", "", 0},
                                         ResolveCase{"name", "localhost", 0x7F000001}),
                         testsupport::RowName());

TEST(AddressTest, DefaultsAndCopies)
{
    Address empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetKind(), 1);
    EXPECT_EQ(empty.GetEncryptionMode(), 0);

    Address address("127.0.0.1", 8443, 1);
    EXPECT_TRUE(address.IsResolved());
    EXPECT_EQ(address.GetHostName(), "127.0.0.1");
    Address copy;
    copy = address;
    EXPECT_EQ(copy.GetIPv4(), 0x7F000001u);
    EXPECT_EQ(copy.GetPort(), 8443);
    EXPECT_EQ(copy.GetEncryptionMode(), 1);
    EXPECT_EQ(copy.GetHostName(), "127.0.0.1");
    EXPECT_EQ(copy.ToString(), "127.0.0.1");
}
