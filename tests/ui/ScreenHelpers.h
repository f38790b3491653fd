#pragma once

#include "TestHelpers.h"
#include "window/look/Constants.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <stdexcept>

/** A temporary home holding the maker's settings folder, so that a start writes the file. */
struct Home : TemporaryHome
{
    Home() { folder.getChildFile ("Music/Vornak").createDirectory(); }

    juce::File dir (const juce::String& name) const { return folder.getChildFile (name); }

    /** Unpacks an embedded archive the plain way, as an older installer would have left it. */
    void place (const char* data, int size, const char* installFolder) const
    {
        juce::MemoryInputStream stream (data, (size_t) size, false);
        juce::ZipFile (stream).uncompressTo (dir (installFolder));
    }

    void setVst3Version (const juce::String& version) const
    {
        dir (".vst3/" + TestProduct::vst3ModuleInfo())
            .replaceWithText ("{\n  \"Name\": \"" + TestProduct::name() + "\",\n  \"Version\": \"" + version
                              + "\",\n  \"Classes\": [ { \"Version\": \"0.1.0\", }, ],\n}\n");
    }
};

inline juce::Button& findButton (juce::Component& c, const juce::String& name)
{
    for (auto* child : c.getChildren())
        if (child->getName() == name)
            if (auto* b = dynamic_cast<juce::Button*> (child))
                return *b;

    throw std::runtime_error ("no button " + name.toStdString());
}

/** Runs the message loop, as the program does, until the condition holds; false after timeoutMs. */
inline bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

inline juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

inline int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += near (image.getPixelAt (x, y), colour) ? 1 : 0;
    return n;
}

/** A palette colour at some alpha over the screen's background. */
inline juce::Colour over (juce::Colour colour, float alpha)
{
    return colorDark1.overlaidWith (colour.withAlpha (alpha));
}
