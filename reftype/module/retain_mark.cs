// Nothing refers to this module; the engine's preservation mark on it as a whole keeps code
// stripping from removing it, and with it everything that HlrGenType names.
[assembly: global::Umbel.Scripting.RetainAttribute]
[module: global::Umbel.Scripting.RetainAttribute]
