// Display names written from the run time's own type objects: namespace and type joined by a
// full stop, nested types after their declaring type, generic arguments after the type that
// declares them, open definitions as "<,>", built-in types under their library names.
using System;
using System.Collections.Generic;
using System.Text;

namespace Tarn.Reftype.Harness
{
    internal static class DisplayNames
    {
        public static string Of(Type t)
        {
            if (t.IsByRef) return Of(t.GetElementType()) + "&";
            if (t.IsArray) return Of(t.GetElementType()) + "[]";
            if (t.IsGenericParameter) return t.Name;
            var definition = t.IsGenericType ? t.GetGenericTypeDefinition() : t;
            var chain = new List<Type>();
            for (var d = definition; d != null; d = d.DeclaringType) chain.Insert(0, d);
            var args = t.GetGenericArguments();
            bool open = t.IsGenericTypeDefinition;
            var sb = new StringBuilder();
            if (!string.IsNullOrEmpty(chain[0].Namespace)) sb.Append(chain[0].Namespace).Append('.');
            int declared = 0;
            for (int i = 0; i < chain.Count; ++i)
            {
                if (i > 0) sb.Append('.');
                string name = chain[i].Name;
                int tick = name.IndexOf('`');
                sb.Append(tick >= 0 ? name.Substring(0, tick) : name);
                int total = chain[i].IsGenericTypeDefinition ? chain[i].GetGenericArguments().Length : 0;
                if (total > declared)
                {
                    sb.Append('<');
                    for (int k = declared; k < total; ++k)
                    {
                        if (k > declared) sb.Append(',');
                        if (!open) sb.Append(Of(args[k]));
                    }
                    sb.Append('>');
                    declared = total;
                }
            }
            return sb.ToString();
        }

        // The generic definition a type is made from, or the type itself.
        public static Type DefinitionOf(Type t)
        {
            return t.IsGenericType && !t.IsGenericTypeDefinition ? t.GetGenericTypeDefinition() : t;
        }
    }
}
