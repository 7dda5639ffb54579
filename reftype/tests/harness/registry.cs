// Reaches the registry's internal class and private members by reflection.
using System;
using System.Collections.Generic;
using System.Reflection;

namespace Tarn.Reftype.Harness
{
    internal static class Registry
    {
        public const string ModuleName = "tarn.reftype.aot";
        public const BindingFlags Private = BindingFlags.NonPublic | BindingFlags.Static | BindingFlags.DeclaredOnly;
        public const BindingFlags All = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static |
                                        BindingFlags.Instance | BindingFlags.DeclaredOnly;

        private static Assembly module;

        public static Assembly Module
        {
            get { return module ?? (module = Assembly.Load(ModuleName)); }
        }

        public static Type Class { get { return Module.GetType("HlrGenType", true); } }

        public static Type Int32Enum { get { return Module.GetType("Int32Enum", true); } }
        public static Type Int64Enum { get { return Module.GetType("Int64Enum", true); } }

        public static MethodInfo Method(string name)
        {
            var m = Class.GetMethod(name, Private);
            if (m == null) throw new MissingMethodException("HlrGenType", name);
            return m;
        }

        // Reading the field runs the static initializer first, as any use of Ts does.
        public static List<Type> Ts
        {
            get { return (List<Type>)Class.GetField("Ts", BindingFlags.Public | BindingFlags.Static).GetValue(null); }
        }

        public static object Run(string name)
        {
            try
            {
                return Method(name).Invoke(null, null);
            }
            catch (TargetInvocationException e)
            {
                throw e.InnerException;
            }
        }

        // The entries that one run of Type1 or Type2 appends.
        public static List<Type> Appended(string list)
        {
            var ts = Ts;
            int before = ts.Count;
            Run(list);
            return ts.GetRange(before, ts.Count - before);
        }

        public static IEnumerable<MethodInfo> Stubs()
        {
            for (int n = 0; ; ++n)
            {
                var m = Class.GetMethod("Ma" + n.ToString("D4"), Private);
                if (m == null) yield break;
                yield return m;
            }
        }
    }
}
