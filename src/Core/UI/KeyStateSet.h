#pragma once

// ke::KeyStateSet: the keys or buttons of one device as three sets: held
// (down now), pressed (went down since the edges were last cleared) and
// released (went up since then). A key pressed and released in one frame
// is in both edge sets and no longer held. Plain value; no locking.

#include <set>

namespace ke
{
template <typename K>
struct KeyStateSet
{
    std::set<K> held;
    std::set<K> pressed;
    std::set<K> released;

    // A press of a key already held (an auto-repeat) is no new press.
    void Press(K key)
    {
        if (held.insert(key).second)
            pressed.insert(key);
    }
    // Every down event counts as a press, repeats included.
    void PressAgain(K key)
    {
        held.insert(key);
        pressed.insert(key);
    }
    void Release(K key)
    {
        released.insert(key);
        held.erase(key);
    }
    // Starts a frame: forgets the edges, keeps what is held.
    void ClearEdges()
    {
        pressed.clear();
        released.clear();
    }

    bool IsHeld(K key) const { return held.count(key) != 0; }
    bool IsPressed(K key) const { return pressed.count(key) != 0; }
    bool IsReleased(K key) const { return released.count(key) != 0; }
};
} // namespace ke
