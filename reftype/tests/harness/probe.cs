// What the registry module holds and does, read from the loaded module and reported as text for
// the tests: one public static method without parameters per question.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Reflection;
using System.Text;

namespace Tarn.Reftype.Harness
{
    public static class Probe
    {
        private static string Lines(IEnumerable<string> lines) { return string.Join("\n", lines); }

        private static string Access(MethodBase m)
        {
            return m.IsPublic ? "public" : m.IsPrivate ? "private" : m.IsAssembly ? "internal" : "other";
        }

        private static string Signature(MethodInfo m)
        {
            var ps = m.GetParameters().Select(p => DisplayNames.Of(p.ParameterType) + " " + p.Name);
            return DisplayNames.Of(m.ReturnType) + "(" + string.Join(", ", ps) + ")";
        }

        // The class and its members: fields and methods in declaration order, then constructors
        // (the compiler lays constructors out ahead of methods, so their place says nothing).
        public static string Shape()
        {
            var c = Registry.Class;
            var lines = new List<string>();
            lines.Add("type " + c.FullName + " namespace=" + (c.Namespace ?? "<none>") +
                      " public=" + c.IsPublic + " abstract=" + c.IsAbstract + " sealed=" + c.IsSealed +
                      " beforefieldinit=" + ((c.Attributes & TypeAttributes.BeforeFieldInit) != 0) +
                      " nested=" + c.GetNestedTypes(Registry.All).Length +
                      " properties=" + c.GetProperties(Registry.All).Length +
                      " events=" + c.GetEvents(Registry.All).Length);
            foreach (var f in c.GetFields(Registry.All).OrderBy(f => f.MetadataToken))
            {
                lines.Add("field " + f.Name + " " + (f.IsPublic ? "public" : "non-public") +
                          (f.IsStatic ? " static " : " instance ") + DisplayNames.Of(f.FieldType));
            }
            foreach (var m in c.GetMethods(Registry.All).OrderBy(m => m.MetadataToken))
            {
                lines.Add("method " + m.Name + " " + Access(m) + (m.IsStatic ? " static " : " instance ") + Signature(m));
            }
            foreach (var m in c.GetConstructors(Registry.All))
            {
                lines.Add("constructor " + m.Name + " " + Access(m) + (m.IsStatic ? " static" : " instance"));
            }
            return Lines(lines);
        }

        // Ts once the static initializer has run, before anything is appended.
        public static string InitialState()
        {
            var ts = Registry.Ts;
            return ts == null ? "null" : DisplayNames.Of(ts.GetType()) + " count=" + ts.Count;
        }

        // The number of entries in Ts after one more run of Type1 / Type2.
        public static string RunType1() { Registry.Run("Type1"); return Registry.Ts.Count.ToString(); }
        public static string RunType2() { Registry.Run("Type2"); return Registry.Ts.Count.ToString(); }

        // Whether Ts is one block of entries repeated: "2 x 2538" when it holds each entry twice
        // in the same order.
        public static string Repetition()
        {
            var ts = Registry.Ts;
            for (int period = 1; period <= ts.Count; ++period)
            {
                if (ts.Count % period != 0) continue;
                bool repeats = true;
                for (int i = period; i < ts.Count && repeats; ++i) repeats = ReferenceEquals(ts[i], ts[i - period]);
                if (repeats) return (ts.Count / period) + " x " + period;
            }
            return "0 x 0";
        }

        public static string Type1Names() { return Lines(Registry.Appended("Type1").Select(DisplayNames.Of)); }
        public static string Type2Names() { return Lines(Registry.Appended("Type2").Select(DisplayNames.Of)); }

        // Type1's entries grouped by their generic definition, in order of first appearance.
        public static string Type1Families()
        {
            var counts = new Dictionary<string, int>();
            var order = new List<string>();
            foreach (var t in Registry.Appended("Type1"))
            {
                var key = t.IsGenericType ? DisplayNames.Of(t.GetGenericTypeDefinition()) : "<not generic> " + DisplayNames.Of(t);
                if (!counts.ContainsKey(key)) { counts[key] = 0; order.Add(key); }
                counts[key]++;
            }
            return Lines(order.Select(k => k + "\t" + counts[k]));
        }

        private static string Tally(IEnumerable<string> keys)
        {
            return Lines(keys.GroupBy(k => k).OrderBy(g => g.Key, StringComparer.Ordinal).Select(g => g.Key + " " + g.Count()));
        }

        public static string Type1Origins() { return Tally(Registry.Appended("Type1").Select(Origins.Of)); }

        public static string Type2Origins()
        {
            return Tally(Registry.Appended("Type2").Select(t => Origins.IsBuiltin(t) ? "builtin" : Origins.Of(t)));
        }

        public static string Type2Kinds()
        {
            return Tally(Registry.Appended("Type2").Select(t =>
                Origins.IsBuiltin(t) ? "builtin" : t.IsGenericTypeDefinition ? "open" : t.IsValueType ? "value" : "reference"));
        }

        // Each Type2 entry's kind as the run time sees it: "name\tkind".
        public static string Type2EntryKinds()
        {
            return Lines(Registry.Appended("Type2").Select(t => DisplayNames.Of(t) + "\t" + Origins.Kind(t)));
        }

        private static IEnumerable<Type> ArgumentsDeep(Type t)
        {
            if (!t.IsGenericType) yield break;
            foreach (var a in t.GetGenericArguments())
            {
                yield return a;
                foreach (var inner in ArgumentsDeep(a)) yield return inner;
            }
        }

        // How Type1's arguments are written: entries naming each stand-in, and every entry whose
        // arguments, at any depth, hold a reference type other than the root object type, an
        // enumeration other than the stand-ins, an open or a generic-parameter type.
        public static string Type1Arguments()
        {
            var entries = Registry.Appended("Type1");
            var lines = new List<string>();
            lines.Add("Int32Enum " + entries.Count(e => ArgumentsDeep(e).Contains(Registry.Int32Enum)));
            lines.Add("Int64Enum " + entries.Count(e => ArgumentsDeep(e).Contains(Registry.Int64Enum)));
            foreach (var e in entries)
            {
                if (!e.IsGenericType || e.ContainsGenericParameters) lines.Add("not closed: " + DisplayNames.Of(e));
                foreach (var a in ArgumentsDeep(e))
                {
                    if (!a.IsValueType && a != typeof(object)) lines.Add("reference argument " + DisplayNames.Of(a) + " in " + DisplayNames.Of(e));
                    if (a.IsEnum && a != Registry.Int32Enum && a != Registry.Int64Enum) lines.Add("enumeration argument " + DisplayNames.Of(a) + " in " + DisplayNames.Of(e));
                }
            }
            return Lines(lines);
        }

        // Runs every stub: "Ma0000\treturned", or "Ma0001\t<exception type>\ttop=<frame>", where
        // the frame is the method that raised it. The last line is Ts's size before and after.
        public static string Stubs()
        {
            int before = Registry.Ts.Count;
            var lines = new List<string>();
            foreach (var stub in Registry.Stubs())
            {
                try
                {
                    stub.Invoke(null, null);
                    lines.Add(stub.Name + "\treturned");
                }
                catch (TargetInvocationException e)
                {
                    var frames = new StackTrace(e.InnerException, false);
                    var top = frames.FrameCount > 0 ? frames.GetFrame(0).GetMethod() : null;
                    string where = top == null ? "<none>" : DisplayNames.Of(top.DeclaringType) + "." + top.Name;
                    lines.Add(stub.Name + "\t" + e.InnerException.GetType().FullName + "\ttop=" + where);
                }
            }
            lines.Add("Ts " + before + " -> " + Registry.Ts.Count);
            return Lines(lines);
        }

        private static bool IsObjCall(MethodBase m)
        {
            return m.DeclaringType == Registry.Class && (m.Name == "GetObj" || m.Name == "SetObj");
        }

        private static string KindOf(Type t) { return t.IsEnum ? "enum" : t.IsValueType ? "struct" : "ref"; }

        private static string Constraints(Type parameter)
        {
            var parts = new List<string>();
            var a = parameter.GenericParameterAttributes;
            if ((a & GenericParameterAttributes.NotNullableValueTypeConstraint) != 0) parts.Add("struct");
            else if ((a & GenericParameterAttributes.ReferenceTypeConstraint) != 0) parts.Add("class");
            foreach (var c in parameter.GetGenericParameterConstraints())
            {
                if (c != typeof(ValueType)) parts.Add(DisplayNames.Of(c));
            }
            return parts.Count == 0 ? "-" : string.Join("+", parts);
        }

        // The operation each stub names, from its body:
        //   "Ma0000\tDeclaring.Name\torigin\targs\trule\tparameters"
        // where args are "argument|kind|constraints" (kind: ref, enum or struct) for the
        // operation's generic parameters (the declaring type's, then its own), rule says whether
        // the stub must fault, and parameters are the operation's parameter types.
        public static string StubOperations()
        {
            var lines = new List<string>();
            foreach (var stub in Registry.Stubs())
            {
                var ops = IlReader.Calls(stub).Where(m => !IsObjCall(m)).ToList();
                if (ops.Count != 1)
                {
                    lines.Add(stub.Name + "\t" + ops.Count + " operations");
                    continue;
                }
                var op = ops[0];
                var args = new List<string>();
                var declaring = op.DeclaringType;
                if (declaring.IsGenericType)
                {
                    var parameters = declaring.GetGenericTypeDefinition().GetGenericArguments();
                    var values = declaring.GetGenericArguments();
                    for (int i = 0; i < values.Length; ++i) args.Add(DisplayNames.Of(values[i]) + "|" + KindOf(values[i]) + "|" + Constraints(parameters[i]));
                }
                var method = op as MethodInfo;
                if (method != null && method.IsGenericMethod)
                {
                    var parameters = method.GetGenericMethodDefinition().GetGenericArguments();
                    var values = method.GetGenericArguments();
                    for (int i = 0; i < values.Length; ++i) args.Add(DisplayNames.Of(values[i]) + "|" + KindOf(values[i]) + "|" + Constraints(parameters[i]));
                }
                // Converting GetObj's null to a value type is what faults: an instance operation
                // converts it for the instance, and every parameter but an out one for itself.
                bool rule = !op.IsStatic || op.GetParameters().Any(p =>
                    !p.IsOut && (p.ParameterType.IsByRef ? p.ParameterType.GetElementType() : p.ParameterType).IsValueType);
                lines.Add(stub.Name + "\t" + DisplayNames.Of(DisplayNames.DefinitionOf(declaring)) + "." + op.Name + "\t" +
                          (Origins.IsBuiltin(declaring) ? "builtin" : Origins.Of(declaring)) + "\t" + string.Join(" ", args) +
                          "\t" + (rule ? "faults" : "passes") + "\t" +
                          string.Join(",", op.GetParameters().Select(p => DisplayNames.Of(p.ParameterType))));
            }
            return Lines(lines);
        }

        // The static fields each member's body touches, and what the static initializer does.
        public static string InitializerUse()
        {
            var c = Registry.Class;
            var lines = new List<string>();
            var methods = c.GetMethods(Registry.All).OrderBy(m => m.MetadataToken);
            foreach (var m in methods)
            {
                var fields = IlReader.StaticFields(m).Select(f => f.Name).Distinct();
                lines.Add(m.Name + "\t" + string.Join(",", fields));
            }
            var init = c.TypeInitializer;
            if (init == null)
            {
                lines.Add(".cctor\t<none>");
            }
            else
            {
                var stores = IlReader.Read(init).Where(i => i.op == System.Reflection.Emit.OpCodes.Stsfld)
                                     .Select(i => init.Module.ResolveField(i.token).Name);
                var made = IlReader.Calls(init).Where(m => m is ConstructorInfo).Select(m => DisplayNames.Of(m.DeclaringType));
                lines.Add(".cctor\tstores=" + string.Join(",", stores) + " constructs=" + string.Join(",", made));
            }
            return Lines(lines);
        }

        // GetObj on several calls, and what SetObj leaves behind (Ts and every static field).
        public static string ObjCalls()
        {
            var getObj = Registry.Method("GetObj");
            var setObj = Registry.Method("SetObj");
            var lines = new List<string>();
            var results = new List<string>();
            for (int i = 0; i < 3; ++i) results.Add(getObj.Invoke(null, null) == null ? "null" : "object");
            lines.Add("GetObj " + string.Join(" ", results));

            var statics = Registry.Class.GetFields(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static);
            Func<string> snapshot = () => string.Join(";", statics.Select(f =>
            {
                var v = f.GetValue(null);
                var list = v as List<Type>;
                return f.Name + "=" + (v == null ? "null" : list != null ? "list#" + list.Count + "@" + RuntimeHelpersHash(v) : v.ToString());
            }));
            string initial = snapshot();
            foreach (var arg in new object[] { null, new object(), 42, "text", typeof(int), Registry.Ts })
            {
                setObj.Invoke(null, new[] { arg });
            }
            lines.Add("SetObj " + (snapshot() == initial ? "no trace" : "changed " + initial + " -> " + snapshot()));
            lines.Add("GetObj after SetObj " + (getObj.Invoke(null, null) == null ? "null" : "object"));
            return Lines(lines);
        }

        private static int RuntimeHelpersHash(object o) { return System.Runtime.CompilerServices.RuntimeHelpers.GetHashCode(o); }

        // The two stand-in enumerations: visibility, namespace, underlying type and size, members.
        public static string Enums()
        {
            var lines = new List<string>();
            foreach (var e in new[] { Registry.Int32Enum, Registry.Int64Enum })
            {
                var underlying = Enum.GetUnderlyingType(e);
                var members = Enum.GetNames(e).Select(n => n + "=" + Convert.ToInt64(Enum.Parse(e, n)));
                lines.Add(e.Name + " public=" + e.IsPublic + " namespace=" + (e.Namespace ?? "<none>") +
                          " underlying=" + underlying.FullName +
                          " bytes=" + System.Runtime.InteropServices.Marshal.SizeOf(underlying) +
                          " members=" + string.Join(",", members));
            }
            return Lines(lines);
        }

        // The attributes on the registry's assembly and module: "assembly|module\tType, Module".
        public static string ModuleMarks()
        {
            var lines = new List<string>();
            foreach (var a in Registry.Module.GetCustomAttributes(false))
            {
                lines.Add("assembly\t" + a.GetType().FullName + ", " + a.GetType().Assembly.GetName().Name);
            }
            foreach (var a in Registry.Module.ManifestModule.GetCustomAttributes(false))
            {
                lines.Add("module\t" + a.GetType().FullName + ", " + a.GetType().Assembly.GetName().Name);
            }
            return Lines(lines);
        }
    }
}
