// SPDX-License-Identifier: MIT
// Renders a pump station's status report with the template engine alone: the
// values are built in code, a partial is served from memory and two lambdas
// compute text while the template renders.
#include <iostream>
#include <map>
#include <string>

#include <qorvmustache/engine.hpp>

using Engine = Mustache::Mustache<std::string>;
using Data = Mustache::Data<std::string>;

Data sensor(const std::string& name, const std::string& value, bool alarm) {
    Data s(Data::Object);
    s.set("name", Data(name));
    s.set("value", Data(value));
    s.set("alarm", Data(alarm ? Data::True : Data::False));
    return s;
}

int main() {
    // Partial texts by name; a file, a database or a resource would do as well.
    const std::map<std::string, std::string> partials = {
        {"sensor", "* {{name}}: {{value}}{{#alarm}}  <-- ALARM{{/alarm}}\n"},
    };

    Data sensors(Data::List);
    sensors.pushBack(sensor("inlet pressure", "2.1 bar", false));
    sensors.pushBack(sensor("motor temperature", "97 C", true));
    sensors.pushBack(sensor("flow", "14 m3/h", false));

    Data root(Data::Object);
    root.set("station", Data("Pier 7 <north>"));
    root.set("sensors", sensors);

    // A partial value holds a function that returns template text; the engine
    // calls it, parses the text and renders it wherever {{>sensor}} stands.
    root.set("sensor", Data(Data::PartialType([&partials] { return partials.at("sensor"); })));

    // A variable lambda: its result is template text, rendered and escaped.
    int alarms = 0;
    for (const Data& s : sensors.getList()) {
        alarms += s.get("alarm")->getType() == Data::True ? 1 : 0;
    }
    root.set("alarmCount", Data(Data::LambdaType([alarms](const std::string&) {
        return Data(alarms == 1 ? std::string("1 alarm") : std::to_string(alarms) + " alarms");
    })));

    // A section lambda gets the raw section text and returns the template text
    // to render in its place.
    root.set("heading", Data(Data::LambdaType([](const std::string& text) {
        return Data("== " + text + " ==");
    })));

    Engine engine("{{#heading}}Status of {{station}}{{/heading}}\n"
                  "{{alarmCount}} on {{{station}}}\n"
                  "{{#sensors}}{{>sensor}}{{/sensors}}"
                  "{{^sensors}}no sensors\n{{/sensors}}");
    if (!engine.isValid()) {
        std::cerr << "template error: " << engine.errorMessage() << "\n";
        return 1;
    }
    const std::string text = engine.render(root);
    if (!engine.isValid()) { // a partial or a lambda's text failed
        std::cerr << "render error: " << engine.errorMessage() << "\n";
        return 1;
    }
    std::cout << text;
    return 0;
}
