#pragma once

// Each device's mix nodes, made when Ravlet first mixes or listens there and
// kept while any aggregate device uses them: an aggregate device's creation
// and destruction only count its users, so that a rebuild, whose new setup
// starts before the old one stops, plays both through the same node and
// changes nothing in the graph but links. One node mixes a device and
// another listens to it (each runs one I/O block at a time, see
// AggregateNode::start()).
//
// A node no aggregate device uses any more stays a short while, for a quick
// untap and tap. From the next turn of the event loop it is parked (see
// AggregateNode::park()): off the streams, inactive, still linked to its
// device. Our links to a device that plays cannot go without costing its
// players a cycle (PipeWire 0.3.65), so a parked node goes only once
// nothing else plays on its device, and once the streams it held have left
// the device's private sink: until then it keeps them under the device's
// clock (see AggregateNode). The private sinks may go right after the last
// node of ours, with nothing linked to them any more (see
// StreamMover::dropSink). Main thread only.

#include <QDeadlineTimer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class AggregateNode;
class PipeWireConnection;

class MixNodes {
public:
    // How long a node no aggregate device uses is kept at least.
    static constexpr int kIdleMs = 2000;

    // released(sink): whether nothing plays into that device's private sink
    // any more; othersPlay(sink): whether anything but ours plays on the
    // device itself; retired(sink): a node of that device just went.
    MixNodes(std::function<bool(const QString&)> released, std::function<bool(const QString&)> othersPlay,
             std::function<void(const QString&)> retired);
    ~MixNodes();

    MixNodes(const MixNodes&) = delete;
    MixNodes& operator=(const MixNodes&) = delete;

    // The node a new aggregate device on the sink (its node.name) uses, one
    // more user of it: the device's own when it is whole and plays through
    // these channels, else one made anew (the old one goes once unused).
    // Nothing while the daemon has not placed the device's newest node in
    // the graph yet (it answers late while the session manager is stopped):
    // until then no other is made nor waited for, so the main thread waits
    // for an answer once, not at every try. Runs the loop.
    AggregateNode* use(PipeWireConnection& connection, const QString& uid, const QString& sink,
                       const QStringList& sinkChannels, bool listens);
    // An aggregate device on the node went; it must be stopped.
    void release(AggregateNode* node);
    // Every node, used or not.
    void forEach(const std::function<void(AggregateNode&)>& apply) const;
    // Parks every unused node now: off the streams it read while they are
    // still held, and stopped.
    void parkUnused();
    // The graph changed: a device may have fallen quiet.
    void graphChanged();
    // Every node leaves these streams in this same call: they are about to
    // move to another device's private sink. An unused node that read them
    // is parked where others play on its device, as going would cost them a
    // cycle; elsewhere it goes at once. Its device's private sink still goes
    // once the streams have left it.
    void leaveStreams(const QSet<uint64_t>& streams);
    void clear();
    bool isEmpty() const { return m_nodes.empty(); }

private:
    struct Entry {
        QString sink;
        bool listens = false;
        std::unique_ptr<AggregateNode> node;
        int users = 0;
        // The one new aggregate devices of its kind on its sink use.
        bool current = true;
        bool parked = false;
        QDeadlineTimer released;   // how long the held streams are waited for
        QDeadlineTimer idle;       // kept at least until then
    };

    void unused(Entry& entry);
    void expire();

    std::function<bool(const QString&)> m_released;
    std::function<bool(const QString&)> m_othersPlay;
    std::function<void(const QString&)> m_retired;
    std::vector<Entry> m_nodes;
    QTimer m_expiry;
};
