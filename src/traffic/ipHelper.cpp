/*
 * Turns the system's interface table into a collection of interface objects and keeps running byte
 * totals over them. Interfaces() replaces the held collection with a new one on each call, and
 * LoadInterfaceTable fills it one row at a time while summing received and sent octets. The
 * collection counts positions from 1, and the two helpers format a row's physical address and
 * check its day count.
 */
#include "traffic/ipHelper.h"

#include <algorithm>

std::shared_ptr<CInterface> CInterfaces::Add(std::shared_ptr<CInterface>& objInterface)
{
    // The caller's pointer is emptied, so the object now belongs to this collection only.
    std::shared_ptr<CInterface> added = std::move(objInterface);
    objInterface.reset();
    m_items.push_back(added);
    return added;
}

std::shared_ptr<CInterface> CInterfaces::Item(int vntIndexKey) const
{
    if (vntIndexKey < 1 || vntIndexKey > Count())
        return nullptr;
    // Position 1 maps to vector index 0, so both 0 and Count()+1 return null from the check above.
    return m_items[size_t(vntIndexKey - 1)];
}

bool CInterfaces::Remove(int vntIndexKey)
{
    if (vntIndexKey < 1 || vntIndexKey > Count())
        return false;
    // Later elements shift down by one, so their positions drop by one too.
    m_items.erase(m_items.begin() + (vntIndexKey - 1));
    return true;
}

QString AdapterAddressText(const quint8* bytes, quint32 length)
{
    length = std::min<quint32>(length, 8);
    QString text;
    for (quint32 i = 0; i < length; ++i) {
        if (i > 0)
            text += QLatin1Char('-');
        // QString::number(0, 16) would give "0", so a zero byte is written as "00"; any other byte
        // loses its leading zero (0x0B gives "B").
        if (bytes[i] == 0)
            text += QLatin1String("00");
        else
            text += QString::number(bytes[i], 16).toUpper();
    }
    return text;
}

double AutomationDateFromDays(qint32 days)
{
    // 1 January 100 and 31 December 9999 as day counts from 30 December 1899.
    constexpr qint32 kMinDay = -657434;
    constexpr qint32 kMaxDay = 2958465;
    return days < kMinDay || days > kMaxDay ? 0.0 : double(days);
}

CIpHelper::CIpHelper(platform::IfTable* table) : m_table(table) {}

std::shared_ptr<CInterfaces> CIpHelper::Interfaces()
{
    m_interfaces.reset();
    auto fresh = std::make_shared<CInterfaces>();
    LoadInterfaceTable(*fresh);
    m_interfaces = fresh;
    return fresh;
}

void CIpHelper::LoadInterfaceTable(CInterfaces& into)
{
    // The totals are zeroed before the read, so an absent table or a failed read gives 0 totals
    // and an empty collection, not the previous reading.
    m_bytesReceived = 0;
    m_bytesSent = 0;
    if (!m_table || !m_table->read(m_rows))
        return;
    // Counters above INT64_MAX are capped there instead of wrapping to negative numbers.
    const auto toSigned = [](quint64 v) { return qint64(std::min<quint64>(v, quint64(INT64_MAX))); };
    for (const platform::MibIfRow& row : m_rows) {
        auto obj = std::make_shared<CInterface>();
        // The length is the smallest of the reported length, 256 and the buffer size, so a bad
        // dwDescrLen cannot read past bDescr.
        const qsizetype descrLen = std::min<qsizetype>({qsizetype(row.dwDescrLen), 256, row.bDescr.size()});
        obj->setInterfaceDescription(QString::fromLocal8Bit(row.bDescr.constData(), descrLen));
        obj->setOutputQueueLength(toSigned(row.dwOutQLen));
        obj->setOutgoingErrors(toSigned(row.dwOutErrors));
        obj->setDiscardedOutgoingPackets(toSigned(row.dwOutDiscards));
        obj->setNonunicastPacketsSent(toSigned(row.dwOutNUcastPkts));
        obj->setUnicastPacketsSent(toSigned(row.dwOutUcastPkts));
        obj->setOctetsSent(toSigned(row.dwOutOctets));
        obj->setUnknownProtocolPackets(toSigned(row.dwInUnknownProtos));
        obj->setIncomingErrors(toSigned(row.dwInErrors));
        obj->setDiscardedIncomingPackets(toSigned(row.dwInDiscards));
        obj->setNonunicastPacketsReceived(toSigned(row.dwInNUcastPkts));
        obj->setMaximumTransmissionUnit(qint32(row.dwMtu));
        obj->setUnicastPacketsReceived(toSigned(row.dwInUcastPkts));
        obj->setOctetsReceived(toSigned(row.dwInOctets));
        obj->setLastChange(AutomationDateFromDays(qint32(row.dwLastChange)));
        obj->setOperationalStatus(qint32(row.dwOperStatus));
        obj->setAdminStatus(qint32(row.dwAdminStatus));
        if (row.dwPhysAddrLen > 0)
            obj->setAdapterAddress(AdapterAddressText(row.bPhysAddr.data(), row.dwPhysAddrLen));
        obj->setSpeed(toSigned(row.dwSpeed));
        obj->setInterfaceType(qint32(row.dwType));
        obj->setInterfaceIndex(qint32(row.dwIndex));
        obj->setInterfaceName(row.wszName.left(256));

        // A sum that would leave the range leaves that row out of that total.
        qint64 sum;
        // If adding this row would overflow qint64, the total keeps its old value.
        if (!__builtin_add_overflow(m_bytesReceived, obj->OctetsReceived(), &sum))
            m_bytesReceived = sum;
        if (!__builtin_add_overflow(m_bytesSent, obj->OctetsSent(), &sum))
            m_bytesSent = sum;
        into.Add(obj);
    }
}
