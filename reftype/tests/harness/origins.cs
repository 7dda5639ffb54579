// Where a type comes from, told by the module that defines it.
using System;
using System.Collections.Generic;

namespace Tarn.Reftype.Harness
{
    internal static class Origins
    {
        private static readonly HashSet<Type> builtins = new HashSet<Type>
        {
            typeof(bool), typeof(char), typeof(sbyte), typeof(byte), typeof(short), typeof(ushort),
            typeof(int), typeof(uint), typeof(long), typeof(ulong), typeof(float), typeof(double),
            typeof(string), typeof(object), typeof(IntPtr),
        };

        public static bool IsBuiltin(Type t) { return builtins.Contains(t); }

        public static string Of(Type t)
        {
            var d = DisplayNames.DefinitionOf(t);
            switch (d.Assembly.GetName().Name)
            {
                case "mscorlib":
                case "System":
                case "System.Core":
                case "System.Runtime.Serialization":
                    return "library";
                case "Umbel": return "engine";
                case "Umbel.Widgets": return "ui";
                case "Glissade": return "tween";
                case Registry.ModuleName: return "module";
                default: return "other:" + d.Assembly.GetName().Name;
            }
        }

        public static string Kind(Type t)
        {
            if (t.IsInterface) return "interface";
            if (t.IsEnum) return "enum";
            if (t.IsValueType) return "struct";
            if (t.BaseType == typeof(MulticastDelegate)) return "delegate";
            return "class";
        }
    }
}
