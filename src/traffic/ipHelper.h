#pragma once

// The interface reader: the operating system's interface table as objects. Each read of
// CIpHelper::Interfaces() asks the system anew and recomputes the byte totals.

#include "platform/iftable.h"

#include <QString>

#include <memory>
#include <vector>

// The statistics of one interface, as one reading found them. Byte and packet counters are
// 64-bit: a 32-bit count passes 2 GiB within minutes on a fast link and then reads negative.
// LastChange is an automation date (days since 30 December 1899; 0 is that moment).
class CInterface final {
public:
    const QString& InterfaceDescription() const { return m_InterfaceDescription; }
    void setInterfaceDescription(const QString& strNewValue) { m_InterfaceDescription = strNewValue; }
    qint64 OutputQueueLength() const { return m_OutputQueueLength; }
    void setOutputQueueLength(qint64 lngNewValue) { m_OutputQueueLength = lngNewValue; }
    qint64 OutgoingErrors() const { return m_OutgoingErrors; }
    void setOutgoingErrors(qint64 lngNewValue) { m_OutgoingErrors = lngNewValue; }
    qint64 DiscardedOutgoingPackets() const { return m_DiscardedOutgoingPackets; }
    void setDiscardedOutgoingPackets(qint64 lngNewValue) { m_DiscardedOutgoingPackets = lngNewValue; }
    qint64 NonunicastPacketsSent() const { return m_NonunicastPacketsSent; }
    void setNonunicastPacketsSent(qint64 lngNewValue) { m_NonunicastPacketsSent = lngNewValue; }
    qint64 UnicastPacketsSent() const { return m_UnicastPacketsSent; }
    void setUnicastPacketsSent(qint64 lngNewValue) { m_UnicastPacketsSent = lngNewValue; }
    qint64 OctetsSent() const { return m_OctetsSent; }
    void setOctetsSent(qint64 lngNewValue) { m_OctetsSent = lngNewValue; }
    qint64 UnknownProtocolPackets() const { return m_UnknownProtocolPackets; }
    void setUnknownProtocolPackets(qint64 lngNewValue) { m_UnknownProtocolPackets = lngNewValue; }
    qint64 IncomingErrors() const { return m_IncomingErrors; }
    void setIncomingErrors(qint64 lngNewValue) { m_IncomingErrors = lngNewValue; }
    qint64 DiscardedIncomingPackets() const { return m_DiscardedIncomingPackets; }
    void setDiscardedIncomingPackets(qint64 lngNewValue) { m_DiscardedIncomingPackets = lngNewValue; }
    qint64 NonunicastPacketsReceived() const { return m_NonunicastPacketsReceived; }
    void setNonunicastPacketsReceived(qint64 lngNewValue) { m_NonunicastPacketsReceived = lngNewValue; }
    qint32 MaximumTransmissionUnit() const { return m_MaximumTransmissionUnit; }
    void setMaximumTransmissionUnit(qint32 lngNewValue) { m_MaximumTransmissionUnit = lngNewValue; }
    qint64 UnicastPacketsReceived() const { return m_UnicastPacketsReceived; }
    void setUnicastPacketsReceived(qint64 lngNewValue) { m_UnicastPacketsReceived = lngNewValue; }
    qint64 OctetsReceived() const { return m_OctetsReceived; }
    void setOctetsReceived(qint64 lngNewValue) { m_OctetsReceived = lngNewValue; }
    double LastChange() const { return m_LastChange; }
    void setLastChange(double datNewValue) { m_LastChange = datNewValue; }
    qint32 OperationalStatus() const { return m_OperationalStatus; }
    void setOperationalStatus(qint32 NewValue) { m_OperationalStatus = NewValue; }
    qint32 AdminStatus() const { return m_AdminStatus; }
    void setAdminStatus(qint32 NewValue) { m_AdminStatus = NewValue; }
    const QString& AdapterAddress() const { return m_AdapterAddress; }
    void setAdapterAddress(const QString& strNewValue) { m_AdapterAddress = strNewValue; }
    qint64 Speed() const { return m_Speed; }
    void setSpeed(qint64 lngNewValue) { m_Speed = lngNewValue; }
    qint32 InterfaceType() const { return m_InterfaceType; }
    void setInterfaceType(qint32 NewValue) { m_InterfaceType = NewValue; }
    qint32 InterfaceIndex() const { return m_InterfaceIndex; }
    void setInterfaceIndex(qint32 lngNewValue) { m_InterfaceIndex = lngNewValue; }
    const QString& InterfaceName() const { return m_InterfaceName; }
    void setInterfaceName(const QString& strNewValue) { m_InterfaceName = strNewValue; }

private:
    QString m_InterfaceDescription;
    qint64 m_OutputQueueLength = 0;
    qint64 m_OutgoingErrors = 0;
    qint64 m_DiscardedOutgoingPackets = 0;
    qint64 m_NonunicastPacketsSent = 0;
    qint64 m_UnicastPacketsSent = 0;
    qint64 m_OctetsSent = 0;
    qint64 m_UnknownProtocolPackets = 0;
    qint64 m_IncomingErrors = 0;
    qint64 m_DiscardedIncomingPackets = 0;
    qint64 m_NonunicastPacketsReceived = 0;
    qint32 m_MaximumTransmissionUnit = 0;
    qint64 m_UnicastPacketsReceived = 0;
    qint64 m_OctetsReceived = 0;
    double m_LastChange = 0;
    qint32 m_OperationalStatus = 0;
    qint32 m_AdminStatus = 0;
    QString m_AdapterAddress;
    qint64 m_Speed = 0;
    qint32 m_InterfaceType = 0;
    qint32 m_InterfaceIndex = 0;
    QString m_InterfaceName;
};

// The ordered collection one reading produces; positions run from 1 to Count().
class CInterfaces final {
public:
    // Appends the object, returns it, and empties the caller's reference, so that the
    // caller's next use makes a new object.
    std::shared_ptr<CInterface> Add(std::shared_ptr<CInterface>& objInterface);
    // The element at a position from 1 to Count(); null (the error) for any other position.
    std::shared_ptr<CInterface> Item(int vntIndexKey) const;
    int Count() const { return int(m_items.size()); }
    // Removes the element at that position; false when there is none.
    bool Remove(int vntIndexKey);

    // Iteration in order (the collection's enumerator).
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<std::shared_ptr<CInterface>> m_items;
};

class CIpHelper final {
public:
    // `table` may be null: the reading is then "not supported" and yields nothing.
    explicit CIpHelper(platform::IfTable* table);

    // Reads the table anew into a new collection, holds it and returns it.
    std::shared_ptr<CInterfaces> Interfaces();
    // Holds the given collection until the next read replaces it.
    void setInterfaces(std::shared_ptr<CInterfaces> vData) { m_interfaces = std::move(vData); }
    // Totals over every row of the last reading; 0 before the first.
    double BytesReceived() const { return double(m_bytesReceived); }
    double BytesSent() const { return double(m_bytesSent); }
    qint64 BytesReceived64() const { return m_bytesReceived; }
    qint64 BytesSent64() const { return m_bytesSent; }

private:
    void LoadInterfaceTable(CInterfaces& into);

    platform::IfTable* m_table;
    std::vector<platform::MibIfRow> m_rows;  // reused between readings
    std::shared_ptr<CInterfaces> m_interfaces;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesSent = 0;
};

// The physical address as text: each byte in upper-case hex without a leading zero, a zero
// byte as "00", joined by "-" (00 0C 29 3A 0B 01 gives 00-C-29-3A-B-1). At most 8 bytes.
QString AdapterAddressText(const quint8* bytes, quint32 length);

// The automation date of a day count; the zero date when it lies outside 1 January 100 to
// 31 December 9999.
double AutomationDateFromDays(qint32 days);
