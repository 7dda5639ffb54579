// The event system: input modules turn input into events, raycasters find what is under a
// pointer, and events reach the components that handle them.
using System;
using System.Collections.Generic;
using Umbel.Events;

namespace Umbel.Widgets.Events
{
    // The base of every UI component.
    public abstract class WidgetBehaviour : ScriptBehaviour
    {
        public virtual bool IsActive() { return enabled; }
    }

    public enum MoveDirection
    {
        Left = 0,
        Up = 1,
        Right = 2,
        Down = 3,
        None = 4,
    }

    public class EventData
    {
        public EventData(EventSystem eventSystem) { this.eventSystem = eventSystem; }

        public readonly EventSystem eventSystem;
        public bool used { get; private set; }

        public void Use() { used = true; }
    }

    public class AxisEvent : EventData
    {
        public AxisEvent(EventSystem eventSystem) : base(eventSystem) { }

        public Vector2 moveVector;
        public MoveDirection moveDir = MoveDirection.None;
    }

    [Serializable]
    public struct HitResult
    {
        public Entity entity;
        public HitTesterBase module;
        public float distance;
        public int index;
        public int depth;
        public int sortingOrder;
        public Vector3 worldPosition;
        public Vector3 worldNormal;
        public Vector2 screenPosition;
    }

    public class PointerEvent : EventData
    {
        public enum InputButton
        {
            Left = 0,
            Right = 1,
            Middle = 2,
        }

        public PointerEvent(EventSystem eventSystem) : base(eventSystem) { }

        public int pointerId;
        public Vector2 position;
        public Vector2 delta;
        public Vector2 pressPosition;
        public InputButton button;
        public int clickCount;
        public bool dragging;
        public Entity pointerPress;
        public Entity pointerDrag;
        public HitResult pointerCurrentRaycast;
    }

    public class EventSystem : WidgetBehaviour
    {
        public static EventSystem current { get; set; }

        public Entity currentSelectedEntity { get; private set; }
        public int pixelDragThreshold = 10;

        public void SetSelectedEntity(Entity selected) { currentSelectedEntity = selected; }

        public void RaycastAll(PointerEvent eventData, List<HitResult> raycastResults)
        {
            raycastResults.Clear();
        }

        [NotInPlayer]
        public bool IsPointerOverEntity() { throw NotInPlayerAttribute.Error("Umbel.Widgets.Events.EventSystem.IsPointerOverEntity"); }
    }

    public abstract class InputModuleBase : WidgetBehaviour
    {
        public abstract void Process();
    }

    public class DesktopInputModule : InputModuleBase
    {
        public string horizontalAxis = "Horizontal";
        public string verticalAxis = "Vertical";
        public string submitButton = "Submit";
        public string cancelButton = "Cancel";

        [NotInPlayer]
        public override void Process() { throw NotInPlayerAttribute.Error("Umbel.Widgets.Events.DesktopInputModule.Process"); }
    }

    public abstract class HitTesterBase : WidgetBehaviour
    {
        public virtual void Raycast(PointerEvent eventData, List<HitResult> resultAppendList) { }
    }

    public class PhysicsHitTester : HitTesterBase
    {
        public LayerMask eventMask;
    }

    // Marks a component as a receiver of UI events.
    public interface IEventHandler
    {
    }

    public interface IClickHandler : IEventHandler
    {
        void OnClick(PointerEvent eventData);
    }

    public interface IPressHandler : IEventHandler
    {
        void OnPress(PointerEvent eventData);
    }

    public interface IReleaseHandler : IEventHandler
    {
        void OnRelease(PointerEvent eventData);
    }

    public interface IHoverEnterHandler : IEventHandler
    {
        void OnHoverEnter(PointerEvent eventData);
    }

    public interface IHoverExitHandler : IEventHandler
    {
        void OnHoverExit(PointerEvent eventData);
    }

    public interface IDragStartHandler : IEventHandler
    {
        void OnDragStart(PointerEvent eventData);
    }

    public interface IDragHandler : IEventHandler
    {
        void OnDrag(PointerEvent eventData);
    }

    public interface IDragEndHandler : IEventHandler
    {
        void OnDragEnd(PointerEvent eventData);
    }

    public enum RelayEventKind
    {
        PointerEnter = 0,
        PointerExit = 1,
        PointerDown = 2,
        PointerUp = 3,
        PointerClick = 4,
        Drag = 5,
        BeginDrag = 13,
        EndDrag = 14,
    }

    // Forwards the events that reach its object to listeners set in the scene.
    public class EventRelay : WidgetBehaviour, IClickHandler, IPressHandler, IReleaseHandler
    {
        [Serializable]
        public class RelayEvent : PersistentEvent<EventData>
        {
        }

        [Serializable]
        public class Entry
        {
            public RelayEventKind eventID = RelayEventKind.PointerClick;
            public RelayEvent callback = new RelayEvent();
        }

        public List<Entry> triggers = new List<Entry>();

        public void OnClick(PointerEvent eventData) { Fire(RelayEventKind.PointerClick, eventData); }
        public void OnPress(PointerEvent eventData) { Fire(RelayEventKind.PointerDown, eventData); }
        public void OnRelease(PointerEvent eventData) { Fire(RelayEventKind.PointerUp, eventData); }

        private void Fire(RelayEventKind id, EventData eventData)
        {
            foreach (var entry in triggers)
            {
                if (entry.eventID == id) entry.callback.Invoke(eventData);
            }
        }
    }

    public static class EventExecution
    {
        public delegate void EventFunction<T1>(T1 handler, EventData eventData);

        // Runs the function on every handler of kind T on the target; true when there was one.
        public static bool Execute<T>(Entity target, EventData eventData, EventFunction<T> functor)
            where T : IEventHandler
        {
            if (target == null || functor == null) return false;
            var handlers = target.GetComponents<T>();
            foreach (var h in handlers) functor(h, eventData);
            return handlers.Length > 0;
        }

        // The nearest object, from root up its parents, that has a handler of kind T.
        public static Entity GetEventHandler<T>(Entity root) where T : IEventHandler
        {
            for (var t = root != null ? root.transform : null; t != null; t = t.parent)
            {
                if (t.gameEntity.GetComponents<T>().Length > 0) return t.gameEntity;
            }
            return null;
        }
    }
}
